// A cube-map sky drawn behind everything. GL thread only.
#pragma once
#include "tbx.h"
#include "tbxMM/tbxGLSL.h"
#include "tbxMM/tbxGL_Shader.h"
#include "tbxMM/tbxMM_api.h"

#include <cstdint>

class TBXMM_API CtbxGL_SkyBox : public tbx {
public:
    CtbxGL_SkyBox();

    void SetAngles(double x, double y, double z);
    void SetOffsets(double x, double y, double z);
    void SetColor(double r, double g, double b, double a);
    // Null files: the built-in program.
    int Create(const char* vertexFile, const char* fragmentFile);
    // Reads posx/negx/posy/negy/posz/negz.jpg of the folder (null: the
    // current folder).
    int SetByFiles(const char* folder, const char* unused);
    // 0x10000000 (nothing drawn) without cube map or vertex array object.
    int Render(const float* viewMatrix);

    CtbxGLSLProgram program;
    uint32_t cubeMap;
    uint32_t vao;
    float angles[3];
    float offsets[3];
    float color[4];
};

// A rectangle painted by a generated shader pair that declares a time
// uniform "tt". GL thread only.
class TBXMM_API CtbxGL_SLGenSurf : public tbx {
public:
    CtbxGL_SLGenSurf();

    // Writes the shader texts; the program is built on the first Use.
    int glCreate();
    int Use(double tt);
    int UnUse();
    int QuickDraw(double x, double y, double width, double height, double alpha);
    void glDestroy() {}

    CtbxGL_ShaderProgram program;
    CtbxGL_VertexShader* vertex;
    CtbxGL_FragShader* fragment;
    int built;
    double sLeft, sRight, tFirst, tSecond;
};
