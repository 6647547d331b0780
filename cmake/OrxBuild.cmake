# What keeps the build cheap: the compiler cache and unity builds.

# ccache, when installed, in front of the compilers: a second build of the
# same sources (another tree, a clean clone) compiles only what changed.
# Its cache is the user's own (ccache's default, or CCACHE_DIR).
option(ORX_CCACHE "Compile through ccache when it is installed" ON)
if(ORX_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(ORX_CCACHE_PROGRAM ccache)
  if(ORX_CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${ORX_CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${ORX_CCACHE_PROGRAM})
  endif()
endif()

# Unity builds: each target's sources are compiled a few at a time as one
# file, so the headers they share (the engine's, GoogleTest, JSON) are
# parsed and their inline code generated once per batch instead of once per
# source. Sources of one target must therefore not define the same name at
# file scope, anonymous namespaces included.
option(ORX_UNITY "Compile each target's sources in batches (unity build)" ON)
if(ORX_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  # A source included into a batch counts as a header to GCC, which then
  # warns about every test fixture kept in an anonymous namespace.
  add_compile_options($<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-subobject-linkage>)
endif()
