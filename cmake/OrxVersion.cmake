# The version record every program reads its version text from.
set(ORX_PRODUCT_NAME "Orvanta")
set(ORX_PRODUCT_VERSION "${PROJECT_VERSION}.0")
set(ORX_FILE_VERSION "${PROJECT_VERSION}.0")
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/orx_version.h @ONLY)
