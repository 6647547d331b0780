/*
 * Provides the top-left projection and the vertex array that quad draws bind. The array's buffer
 * holds only zeros, so it gives a draw no positions of its own. A QuadArraysInPlace puts another
 * array in place on its own thread, and quadArrayToBind prefers that one until the scope ends.
 */
#include "gl/QuadArrays.h"

#include "gl/Ortho.h"

#include <GL/glew.h>

#include <array>
#include <cstdint>

namespace orx {

namespace {

constexpr GLsizeiptr kVertexBufferBytes = 64;

thread_local unsigned arraysInPlace = 0;

} // namespace

std::array<float, 16> topLeftOrtho(float w, float h)
{
    // With w = 1920, x = 1920 gives 2 - 1 = 1, the right edge; y = 0 gives 1, the top.
    return {2.0f / w, 0.0f, 0.0f, 0.0f,  //
            0.0f, -2.0f / h, 0.0f, 0.0f, //
            0.0f, 0.0f, 1.0f, 0.0f,      //
            -1.0f, 1.0f, 0.0f, 1.0f};
}

bool QuadArrays::make()
{
    if (vao && vbo)
        return true;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    const std::array<uint8_t, kVertexBufferBytes> zeros{};
    glBufferData(GL_ARRAY_BUFFER, kVertexBufferBytes, zeros.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return vao != 0 && vbo != 0;
}

void QuadArrays::release()
{
    if (vao)
        glDeleteVertexArrays(1, &vao);
    if (vbo)
        glDeleteBuffers(1, &vbo);
    vao = 0;
    vbo = 0;
}

QuadArraysInPlace::QuadArraysInPlace(unsigned vao) : previous(arraysInPlace)
{
    arraysInPlace = vao;
}

QuadArraysInPlace::~QuadArraysInPlace()
{
    // Going back to the outer value lets scopes nest, provided they end in reverse order.
    arraysInPlace = previous;
}

unsigned quadArrayToBind(unsigned own)
{
    return arraysInPlace ? arraysInPlace : own;
}

} // namespace orx
