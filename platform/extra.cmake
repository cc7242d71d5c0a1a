include(${CMAKE_CURRENT_LIST_DIR}/crypto.cmake)
