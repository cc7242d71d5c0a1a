# MP3 export opens libmp3lame at run time; only its header is needed to build.
target_link_libraries(${TARGET} PUBLIC ${CMAKE_DL_LIBS})
