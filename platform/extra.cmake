include(${CMAKE_CURRENT_LIST_DIR}/crypto.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/opus.cmake)
