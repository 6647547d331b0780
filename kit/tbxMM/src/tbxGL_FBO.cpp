/*
 * Manages OpenGL off-screen render targets, pixel buffer objects with a keyed pool of them, and a
 * camera that sets the viewport and matrices. A render target draws into its texture directly, or,
 * with more than one sample, into a multisampled framebuffer that PostRender resolves into the
 * texture. So drawing belongs between PreRender and PostRender, and the texture is current only
 * after the latter. Pixel buffers are mapped, filled, released and then copied into a texture; the
 * pool hands them out by owner and key under a mutex. The GL calls act on the current context's
 * bindings, so their order matters.
 */
#include "tbxMM/tbxGL_FBO.h"
#include "KitFail.h"
#include "tbxMM/tbxGL_Helpers.h"
#include "tbx_64/appmsg.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <cmath>
#include <new>

namespace {

using tbxmm_internal::kFail;
// Rounded to nine decimals, so the cosine of 90 degrees comes out as a tiny non-zero number and
// derived camera positions are approximate.
constexpr double kPi = 3.141592654;

// Turns an incomplete framebuffer status into message text. The default also covers 0, which
// glCheckFramebufferStatus returns when the query itself fails.
const char* statusText(GLenum status)
{
    switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: return "Framebuffer incomplete, duplicate attachment";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: return "Framebuffer incomplete, missing attachment";
    case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT: return "Framebuffer incomplete, attached images must have same dimensions";
    case GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT: return "Framebuffer incomplete, attached images must have same format";
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER: return "Framebuffer incomplete, missing draw buffer";
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER: return "Framebuffer incomplete, missing read buffer";
    case GL_FRAMEBUFFER_UNSUPPORTED: return "Unsupported framebuffer format";
    default: return "ERROR";
    }
}

} // namespace

CtbxGL_FBO::CtbxGL_FBO()
    : tbx("CtbxGL_FBO", nullptr), width(0), height(0), fbo(0), msColour(0), depth(0), depthStencil(0),
      colourFormat(0), samples(0), msFbo(0)
{
}

// Deletes the GL objects and zeroes their names, so a repeated call finds nothing left to delete.
// Create runs it first and again on its failure paths, which is why a half-built target leaves no
// GL names behind.
void CtbxGL_FBO::Destroy()
{
    if (fbo)
        glDeleteFramebuffersEXT(1, &fbo);
    if (msFbo)
        glDeleteFramebuffersEXT(1, &msFbo);
    // Walks pointers to the three fields so one loop serves them; which of them are set depends on
    // the sample count and the depth flags given to Create.
    for (GLuint* rb : {&msColour, &depth, &depthStencil})
        if (*rb)
            glDeleteRenderbuffersEXT(1, rb);
    texture.Destroy();
    width = height = 0;
    fbo = msColour = depth = depthStencil = msFbo = 0;
    colourFormat = 0;
    samples = 0;
}

// Asks about the framebuffer bound at this moment, so the one to be tested must be bound first. A
// non-zero quiet suppresses the message but not the false result.
bool CtbxGL_FBO::CheckFramebufferStatus(int quiet)
{
    const GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    if (status == GL_FRAMEBUFFER_COMPLETE_EXT)
        return true;
    if (!quiet)
        appmsg("%s", statusText(status));
    return false;
}

// Takes one error flag from GL and clears it by reading, so a second call would not see the same
// error again. Out of memory, for example, is reported as 1285 (0505).
bool CtbxGL_FBO::glFailed(const char*)
{
    const GLenum err = glGetError();
    if (!err)
        return false;
    if (err == GL_OUT_OF_MEMORY)
        appmsg("ERROR=%d (%04X) GL_OUT_OF_MEMORY", err, err);
    else
        appmsg("ERROR=%d (%04X)", err, err);
    return true;
}

// Builds the colour texture first, then either the multisampled pair of framebuffers or a single
// one around the texture. Returns 0 on success; a non-positive size or a failed allocation returns
// kFail with the object emptied. On success framebuffer 0 and renderbuffer 0 are bound, whatever
// was bound before.
int CtbxGL_FBO::Create(int w, int h, int depthFlag, int samples_, uint32_t colourFormat_, uint32_t textureTarget,
                       int depthStencilFlag)
{
    // Releases the previous target before the size test, so even a call with a bad size discards
    // what was there.
    Destroy();
    if (w <= 0 || h <= 0)
        return kFail;
    width = w, height = h;
    colourFormat = colourFormat_;
    samples = samples_;
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    if (texture.Create(w, h, textureTarget, static_cast<int>(colourFormat), static_cast<int>(colourFormat),
                       GL_UNSIGNED_BYTE, nullptr, 1) != 0) {
        Destroy();
        return kFail;
    }
    // Discards an error left by earlier calls; otherwise glFailed below would blame the
    // renderbuffer storage for it.
    glGetError();
    // One sample or fewer takes the plain path further down. Here colour and depth live in
    // multisampled renderbuffers, and the texture gets a framebuffer of its own as the resolve
    // destination.
    if (samples > 1) {
        glGenRenderbuffersEXT(1, &msColour);
        glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, msColour);
        glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER_EXT, samples, colourFormat, w, h);
        if (glFailed("colour")) {
            Destroy();
            return kFail;
        }
        if (depthStencilFlag || depthFlag) {
            // The reference writes the new name straight into the matching field, so Destroy can
            // find it and the attachment code below can tell which kind was made. The packed depth
            // and stencil buffer wins when both flags are set.
            GLuint& rb = depthStencilFlag ? depthStencil : depth;
            glGenRenderbuffersEXT(1, &rb);
            glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, rb);
            glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER_EXT, samples,
                                                depthStencilFlag ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT, w, h);
            if (glFailed("depth")) {
                Destroy();
                return kFail;
            }
        }
        glGenFramebuffersEXT(1, &msFbo);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, msFbo);
        CheckFramebufferStatus(0);
        glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, msColour);
        CheckFramebufferStatus(0);
        if (depthStencil) {
            // Both halves of the packed buffer: depth testing needs its depth.
            glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depthStencil);
            glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depthStencil);
            CheckFramebufferStatus(0);
        } else if (depth) {
            glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depth);
            CheckFramebufferStatus(0);
        }
        // This second framebuffer has just the single-sampled texture and no depth, since it
        // receives finished colour and is not drawn into with depth testing.
        glGenFramebuffersEXT(1, &fbo);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, textureTarget, texture.name, 0);
        CheckFramebufferStatus(0);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
        return 0;
    }
    if (depthFlag) {
        glGenRenderbuffersEXT(1, &depth);
        glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, depth);
        glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT, w, h);
        if (glFailed("depth")) {
            Destroy();
            return kFail;
        }
    }
    glGenFramebuffersEXT(1, &fbo);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
    // Depth is optional; without the flag the field is still 0 from Destroy and nothing is
    // attached.
    if (depth)
        glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depth);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, textureTarget, texture.name, 0);
    CheckFramebufferStatus(0);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
    return 0;
}

// Picks the framebuffer that geometry must go to: the multisampled one if it exists, otherwise the
// one holding the texture. Begin2D, PreRender and the chaining in PostRender share this choice.
void CtbxGL_FBO::bindForDrawing()
{
    if (msFbo) {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, msFbo);
    } else {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
        glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, depth);
    }
}

// Redirects drawing to this target without touching viewport, matrices or contents; Begin2D does
// those as well. Fails if Create has not succeeded.
int CtbxGL_FBO::PreRender()
{
    if (!fbo)
        return kFail;
    bindForDrawing();
    return 0;
}

// Finishes drawing: resolves the samples if there are any, then binds the next target, or the
// default framebuffer when next is null. Passing next saves a separate PreRender on it.
int CtbxGL_FBO::PostRender(CtbxGL_FBO* next)
{
    if (!fbo)
        return kFail;
    if (msFbo) {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        // A blit reads from one binding and writes to the other, so the two are set apart here.
        // The resolve has to precede the binding of next, because it ends by setting both bindings
        // to 0.
        glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, msFbo);
        glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, fbo);
        // Source and destination rectangles are equal because GL does not allow scaling while
        // resolving samples. Just the colour is copied; depth stays in the multisampled buffer.
        glBlitFramebufferEXT(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, 0);
        glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, 0);
    }
    if (next) {
        if (next->fbo)
            next->bindForDrawing();
    } else {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
    }
    return 0;
}

// Starts a 2D pass over the full target: viewport and projection span width by height, and colour
// and depth are cleared. Without a framebuffer it leaves the current binding alone.
int CtbxGL_FBO::Begin2D(float r, float g, float b, float a)
{
    if (fbo)
        bindForDrawing();
    glViewport(0, 0, width, height);
    tbxGL_SetOrtho2D(width, height);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return 0;
}

// Restricts 2D drawing to a w by h area in the top left corner. A negative value means the full
// width or height.
int CtbxGL_FBO::Set2D(int w, int h)
{
    if (w < 0)
        w = width;
    if (h < 0)
        h = height;
    // GL measures the viewport from the bottom edge, so the offset moves the area to the top:
    // height 600 with h 200 gives y 400.
    glViewport(0, height - h, w, h);
    tbxGL_SetOrtho2D(w, h);
    return 0;
}

CtbxGL_PBO::CtbxGL_PBO() : tbx("CtbxGL_PBO", nullptr)
{
    zeroFields();
}

// Forgets the buffer name without deleting it, so it may run only when no GL buffer is held, as in
// the constructor, or after the delete in Destroy.
void CtbxGL_PBO::zeroFields()
{
    name = 0;
    width = height = byteSize = 0;
    usage = pixelFormat = 0;
}

void CtbxGL_PBO::Destroy()
{
    if (name)
        glDeleteBuffersARB(1, &name);
    zeroFields();
}

// Allocates uninitialised storage for w by h pixels without row padding. Returns kFail and empties
// the object if GL reports an error.
int CtbxGL_PBO::Create(int w, int h, int bpp, uint32_t usage_)
{
    Destroy();
    width = w, height = h;
    // A depth of 24 takes 3 bytes, 32 takes 4 and anything else 1; the pixel format below follows
    // the same cases and must stay in step. For example, 640 by 480 at 24 gives 921600 bytes.
    const int bytes = bpp == 24 ? 3 : bpp == 32 ? 4 : 1;
    byteSize = w * h * bytes;
    usage = usage_;
    pixelFormat = bpp == 24 ? GL_BGR : bpp == 32 ? GL_BGRA : GL_RED;
    glGetError();
    glGenBuffersARB(1, &name);
    glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, name);
    glBufferDataARB(GL_PIXEL_UNPACK_BUFFER_ARB, byteSize, nullptr, usage);
    const GLenum err = glGetError();
    if (err) {
        log(3, "CREATE pboID=%X size=%dx%d", name, w, h);
        if (err == GL_OUT_OF_MEMORY)
            appmsg("CtbxGL_PBO::Create > %X ERROR=%d (%04X) GL_OUT_OF_MEMORY", name, err, err);
        else
            appmsg("CtbxGL_PBO::Create > %X ERROR=%d (%04X)", name, err, err);
        Destroy();
        glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
        return kFail;
    }
    glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
    return 0;
}

// Maps the buffer for writing; null means there is no buffer or the mapping failed. The mapping
// belongs to the buffer, not to the binding, so it survives the unbind. ReleaseWritePointer must
// follow before GL uses the contents.
void* CtbxGL_PBO::GetWritePointer()
{
    if (!name)
        return nullptr;
    glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, name);
    // Respecifying the store with null data lets the driver supply fresh memory instead of waiting
    // for a transfer that still reads the old one. The previous contents are lost, so the caller
    // must write the full image.
    glBufferDataARB(GL_PIXEL_UNPACK_BUFFER_ARB, byteSize, nullptr, usage);
    void* p = glMapBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, GL_WRITE_ONLY_ARB);
    glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
    return p;
}

void CtbxGL_PBO::ReleaseWritePointer()
{
    // Unmapping acts on the bound buffer, and GetWritePointer left none bound.
    glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, name);
    glUnmapBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB);
    glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
}

// Copies the buffer into level 0 of the texture currently bound to target, starting at its corner.
// The caller binds that texture, which must be at least width by height.
int CtbxGL_PBO::BindForTexture(uint32_t target)
{
    if (!name)
        return kFail;
    glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, name);
    GLint align = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
    // The buffer holds tight rows (width × bytes per pixel).
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // With an unpack buffer bound, the last argument is an offset into it rather than an address,
    // so null means its first byte.
    glTexSubImage2D(target, 0, 0, 0, width, height, pixelFormat, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_UNPACK_ALIGNMENT, align);
    glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
    return 0;
}

// Leaves the buffer bound for packing, so a following glReadPixels or glGetTexImage writes into it
// instead of client memory.
int CtbxGL_PBO::BindReadPointer()
{
    glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, name);
    return 0;
}

// Maps the buffer for reading and, unlike the write side, keeps it bound. ReleaseReadPointer
// unmaps whatever is bound for packing, so that binding must not change in between.
void* CtbxGL_PBO::GetReadPointer()
{
    if (!name)
        return nullptr;
    glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, name);
    return glMapBufferARB(GL_PIXEL_PACK_BUFFER_ARB, GL_READ_ONLY_ARB);
}

void CtbxGL_PBO::ReleaseReadPointer()
{
    glUnmapBufferARB(GL_PIXEL_PACK_BUFFER_ARB);
    glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 0);
}

CtbxGL_PBOList::CtbxGL_PBOList() : tbx("CtbxGL_PBOList", nullptr), items(nullptr), count(0), counter(0) {}

CtbxGL_PBOList::~CtbxGL_PBOList()
{
    // The GL buffers belong to the context's thread; only the objects go.
    for (int i = 0; i < count; ++i) {
        delete items[i]->pbo;
        delete items[i];
    }
    delete[] items;
}

// Sets up n slots, each with an empty pixel buffer object. No GL storage is made here; that
// happens in Alloc once a size is known.
int CtbxGL_PBOList::glCreate(int n)
{
    if (n <= 0)
        return kFail;
    auto** grown = new (std::nothrow) etbxGL_PBO_LIST_ITEM*[static_cast<size_t>(n)];
    if (!grown)
        return kFail;
    for (int i = 0; i < n; ++i)
        grown[i] = new etbxGL_PBO_LIST_ITEM{new CtbxGL_PBO, nullptr, 0, 0};
    items = grown;
    count = n;
    counter = 0;
    return 0;
}

// Looks up the slot that Alloc assigned to this owner and key, or returns null. The lock covers
// just the search, and a later Alloc may give the returned slot to someone else.
etbxGL_PBO_LIST_ITEM* CtbxGL_PBOList::Get(void* owner, int key)
{
    mutex.Lock();
    etbxGL_PBO_LIST_ITEM* found = nullptr;
    for (int i = 0; i < count && !found; ++i)
        if (items[i]->owner == owner && items[i]->key == key)
            found = items[i];
    mutex.Unlock();
    return found;
}

// Returns the slot already held by this owner and key, or takes over the next one in rotation.
// Storage may be created here while the mutex is held, so the caller needs a current GL context.
etbxGL_PBO_LIST_ITEM* CtbxGL_PBOList::Alloc(void* owner, int key, int w, int h, int bpp, uint32_t usage)
{
    mutex.Lock();
    etbxGL_PBO_LIST_ITEM* item = nullptr;
    // An empty pool still counts the request but returns null; it also keeps the modulo below from
    // dividing by zero.
    if (count <= 0) {
        ++counter;
    } else {
        for (int i = 0; i < count && !item; ++i)
            if (items[i]->owner == owner && items[i]->key == key)
                item = items[i];
        if (!item) {
            // Slots are reused in turn, whoever held them: with 3 slots and the counter at 7, slot
            // 1 is taken. A hit on an existing pair does not move the counter.
            item = items[counter % static_cast<uint32_t>(count)];
            // A slot that already has the wanted size keeps its storage, which spares a
            // reallocation.
            if (item->pbo->width != w || item->pbo->height != h)
                item->pbo->Create(w, h, bpp, usage);
            item->owner = owner;
            item->key = key;
            item->inUse = 1;
            ++counter;
        }
    }
    mutex.Unlock();
    return item;
}

CtbxGL_Camera::CtbxGL_Camera()
    : tbx("CtbxGL_Camera", nullptr), eye{}, polar(0), azimuth(0), distance(0), target{}, up{}, fov(0)
{
}

int CtbxGL_Camera::Reset()
{
    for (int i = 0; i < 3; ++i)
        eye[i] = target[i] = up[i] = 0;
    fov = 0;
    return 0;
}

// Places the camera by explicit eye, target and up vectors, leaving the stored angles and distance
// as they were.
int CtbxGL_Camera::Set(double ex, double ey, double ez, double tx, double ty, double tz, double ux, double uy,
                       double uz, double fovDeg)
{
    eye[0] = ex, eye[1] = ey, eye[2] = ez;
    target[0] = tx, target[1] = ty, target[2] = tz;
    up[0] = ux, up[1] = uy, up[2] = uz;
    fov = fovDeg;
    return 0;
}

// Places the camera by eye position and viewing direction. The fields must be stored before
// UpdateEyeAngle, which computes the target from them.
int CtbxGL_Camera::Set(double ex, double ey, double ez, double dist, double polarDeg, double azimuthDeg, double fovDeg)
{
    eye[0] = ex, eye[1] = ey, eye[2] = ez;
    polar = polarDeg, azimuth = azimuthDeg, distance = dist;
    UpdateEyeAngle();
    fov = fovDeg;
    return 0;
}

// Derives the target from the eye, angles in degrees and distance, with z as the up axis. Polar is
// measured from +z and azimuth from +x: eye at the origin, distance 10, polar 90 and azimuth 0 put
// the target at about (10, 0, 0).
int CtbxGL_Camera::UpdateEyeAngle()
{
    const double p = polar * kPi / 180, a = azimuth * kPi / 180;
    target[0] = eye[0] + distance * std::sin(p) * std::cos(a);
    target[1] = eye[1] + distance * std::sin(p) * std::sin(a);
    target[2] = eye[2] + distance * std::cos(p);
    up[0] = 0, up[1] = 0, up[2] = 1;
    return 0;
}

// The reverse of UpdateEyeAngle: the centre is the target and the eye lies on a sphere around it.
// Distance 5, polar 90 and azimuth 90 around the origin put the eye at about (0, 5, 0). The angles
// are not stored, so UpdateEyeAngle would still use the older ones.
int CtbxGL_Camera::SetSpherical(double dist, double polarDeg, double azimuthDeg, double cx, double cy, double cz,
                                double ux, double uy, double uz, double fovDeg)
{
    const double p = polarDeg * kPi / 180, a = azimuthDeg * kPi / 180;
    eye[0] = cx + dist * std::sin(p) * std::cos(a);
    eye[1] = cy + dist * std::sin(p) * std::sin(a);
    eye[2] = cz + dist * std::cos(p);
    target[0] = cx, target[1] = cy, target[2] = cz;
    up[0] = ux, up[1] = uy, up[2] = uz;
    fov = fovDeg;
    return 0;
}

int CtbxGL_Camera::glApply(int w, int h, int, int windowHeight, double zNear, double zFar)
{
    // Puts the view at the top of the window, as GL counts from the bottom: windowHeight 1080 and
    // h 720 give y 360.
    glViewport(0, windowHeight - h, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A height of 0 is replaced by 1 so the aspect ratio never divides by zero.
    gluPerspective(fov, static_cast<float>(w) / static_cast<float>(h ? h : 1), zNear, zFar);
    glMatrixMode(GL_MODELVIEW);
    gluLookAt(eye[0], eye[1], eye[2], target[0], target[1], target[2], up[0], up[1], up[2]);
    return 0;
}

int CtbxGL_Camera::glApplyFrustum(int w, int h, double zNear, double zFar)
{
    glViewport(0, 0, w, h);
    tbxGL_SetOrtho2D(w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Sizes the near plane from the pixel size instead of fov: w 800 gives -0.02 to 0.02. The
    // viewing angle therefore depends on zNear as well; at zNear 0.02 that width spans 90 degrees.
    glFrustum(-w / 2.0 / 20000, w / 2.0 / 20000, -h / 2.0 / 20000, h / 2.0 / 20000, zNear, zFar);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(eye[0], eye[1], eye[2], target[0], target[1], target[2], up[0], up[1], up[2]);
    return 0;
}

// Blends eye, target, up and fov linearly; t 0 gives a and t 1 gives b, and values outside that
// range extrapolate. For example, fov 30 to 60 at t 0.25 gives 37.5. Each element is read before
// it is written, so a or b may be this camera itself.
int CtbxGL_Camera::Interpolate(const CtbxGL_Camera& a, const CtbxGL_Camera& b, double t)
{
    for (int i = 0; i < 3; ++i) {
        eye[i] = a.eye[i] + (b.eye[i] - a.eye[i]) * t;
        target[i] = a.target[i] + (b.target[i] - a.target[i]) * t;
        up[i] = a.up[i] + (b.up[i] - a.up[i]) * t;
    }
    fov = a.fov + (b.fov - a.fov) * t;
    return 0;
}
