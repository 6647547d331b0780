// What a linked program holds, as the program-interface queries tell it.
#include "ProgramInterface.h"
#include "tb-gl/Program.h"
#include "tbx_64/appmsg.h"

#include <GL/glew.h>

#include <cstring>
#include <vector>

namespace tb::glsl {

namespace {

// Reads one resource's name into a scratch buffer. GL's name length counts the terminating zero,
// so "color" reports 6, gets a buffer of 7 and comes back cut to 5 characters. A length of zero or
// less, as left by a failed property query, yields an empty string without asking GL.
std::string resourceName(GLuint program, GLenum interface, GLuint index, GLint nameLength)
{
    if (nameLength <= 0)
        return {};
    std::string name(static_cast<size_t>(nameLength) + 1, '\0');
    glGetProgramResourceName(program, interface, index, nameLength + 1, nullptr, name.data());
    // Drops the padding and terminator, so the string's size matches its visible text.
    name.resize(std::strlen(name.c_str()));
    return name;
}

// Gives 0 for program 0 or a context without the queries. The callers' loops then run zero times,
// which also keeps them from calling entry points that were not loaded.
GLint activeResources(GLuint program, GLenum interface)
{
    GLint count = 0;
    if (program && hasProgramInterfaceQuery())
        glGetProgramInterfaceiv(program, interface, GL_ACTIVE_RESOURCES, &count);
    return count;
}

} // namespace

bool hasProgramInterfaceQuery()
{
    // GLEW fills these flags in glewInit, so before that the answer is false.
    return GLEW_VERSION_4_3 || GLEW_ARB_program_interface_query;
}

// Calls `fn` synchronously, in index order. The UniformInfo is a local of the loop, so a callback
// that wants to keep it must copy it.
void forEachUniform(unsigned program, const std::function<void(const UniformInfo&)>& fn)
{
    const GLint count = activeResources(program, GL_UNIFORM);
    // The order here fixes what v[0] to v[3] mean below; change both together.
    const GLenum props[4] = {GL_NAME_LENGTH, GL_TYPE, GL_LOCATION, GL_BLOCK_INDEX};
    for (GLint i = 0; i < count; ++i) {
        // If the query writes nothing, these defaults stand: no name, no location, no block.
        GLint v[4] = {0, 0, -1, -1};
        glGetProgramResourceiv(program, GL_UNIFORM, static_cast<GLuint>(i), 4, props, 4, nullptr, v);
        UniformInfo u;
        u.type = static_cast<unsigned>(v[1]);
        u.location = v[2];
        u.blockIndex = v[3];
        u.name = resourceName(program, GL_UNIFORM, static_cast<GLuint>(i), v[0]);
        fn(u);
    }
}

void Program::printActiveUniforms()
{
    appmsg("Active uniforms:");
    forEachUniform(handle, [](const UniformInfo& u) {
        // Index -1 means the uniform lies outside any named block. Block members have no location
        // of their own and are listed by printActiveUniformBlocks.
        if (u.blockIndex == -1)
            appmsg("%-5d %s (%s)", u.location, u.name.c_str(), getTypeString(u.type));
    });
}

void Program::printActiveUniformBlocks()
{
    const GLint blocks = activeResources(handle, GL_UNIFORM_BLOCK);
    const GLenum blockProps[2] = {GL_NUM_ACTIVE_VARIABLES, GL_NAME_LENGTH};
    const GLenum membersProp = GL_ACTIVE_VARIABLES;
    const GLenum memberProps[3] = {GL_NAME_LENGTH, GL_TYPE, GL_BLOCK_INDEX};
    for (GLint b = 0; b < blocks; ++b) {
        GLint info[2] = {};
        glGetProgramResourceiv(handle, GL_UNIFORM_BLOCK, static_cast<GLuint>(b), 2, blockProps, 2, nullptr, info);
        appmsg("Uniform block \"%s\":\n", resourceName(handle, GL_UNIFORM_BLOCK, static_cast<GLuint>(b), info[1]).c_str());
        // The block's heading is already printed; with no members there is nothing to fetch.
        if (info[0] <= 0)
            continue;
        std::vector<GLint> members(static_cast<size_t>(info[0]));
        // Second step of two: the count read above sizes the array, then GL fills it with indices
        // into GL_UNIFORM, which is why they can be used directly in the queries below.
        glGetProgramResourceiv(handle, GL_UNIFORM_BLOCK, static_cast<GLuint>(b), 1, &membersProp, info[0], nullptr,
                               members.data());
        for (GLint m : members) {
            GLint v[3] = {};
            glGetProgramResourceiv(handle, GL_UNIFORM, static_cast<GLuint>(m), 3, memberProps, 3, nullptr, v);
            appmsg("    %s (%s)\n", resourceName(handle, GL_UNIFORM, static_cast<GLuint>(m), v[0]).c_str(),
                   getTypeString(static_cast<unsigned>(v[1])));
        }
    }
}

void Program::printActiveAttribs()
{
    appmsg("Active attributes:\n");
    const GLint inputs = activeResources(handle, GL_PROGRAM_INPUT);
    const GLenum props[3] = {GL_NAME_LENGTH, GL_TYPE, GL_LOCATION};
    for (GLint i = 0; i < inputs; ++i) {
        // Built-in inputs such as gl_VertexID have no location and print as -1.
        GLint v[3] = {0, 0, -1};
        glGetProgramResourceiv(handle, GL_PROGRAM_INPUT, static_cast<GLuint>(i), 3, props, 3, nullptr, v);
        appmsg("%-5d %s (%s)\n", v[2], resourceName(handle, GL_PROGRAM_INPUT, static_cast<GLuint>(i), v[0]).c_str(),
               getTypeString(static_cast<unsigned>(v[1])));
    }
}

// Returns string literals, so the pointer stays valid and is never null. Types outside the table,
// samplers and integer vectors among them, print as "?".
const char* Program::getTypeString(unsigned glType)
{
    switch (glType) {
    case GL_INT: return "int";
    case GL_UNSIGNED_INT: return "unsigned int";
    case GL_FLOAT: return "float";
    case GL_DOUBLE: return "double";
    case GL_FLOAT_VEC2: return "vec2";
    case GL_FLOAT_VEC3: return "vec3";
    case GL_FLOAT_VEC4: return "vec4";
    case GL_BOOL: return "bool";
    case GL_FLOAT_MAT2: return "mat2";
    case GL_FLOAT_MAT3: return "mat3";
    case GL_FLOAT_MAT4: return "mat4";
    default: return "?";
    }
}

} // namespace tb::glsl
