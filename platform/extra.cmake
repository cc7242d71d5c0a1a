include(${CMAKE_CURRENT_LIST_DIR}/crypto.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/opus.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/mp3.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/decoders.cmake)
