file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
# embed_binary(<input file> <symbol> <output .cpp>): turns a binary file into a C++ array
# `extern const unsigned char <symbol>[]` with its size in `<symbol>Size`.
function(embed_binary input symbol output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DSYMBOL=${symbol} -DOUTPUT=${output}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedRun.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/EmbedRun.cmake
    VERBATIM)
endfunction()
