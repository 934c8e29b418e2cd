# Files compiled into the binary, and the build-time steps that prepare them.
#
# fenmar_embed_files(<target> HEADER <include name> NAMESPACE <ns> FUNCTION <fn> FILES <key> <file> ...)
#   Adds to <target> a generated source holding the files as byte arrays and a header, found as
#   #include "<include name>", that declares std::span<const fenmar::EmbeddedFile> <ns>::<fn>().
# fenmar_brotli_compress(<output> <input>)
#   Rule that writes <input> compressed with the brotli tool at quality 11.
# fenmar_decode_image(<output> <input> [FIRST_ICO_IMAGE])
#   Rule that writes the image decoded to RGBA behind an 8-byte size header (see
#   cmake/tools/decode_image.cpp).
#
# The generator tools are built here, before any sanitizer or fuzzer flag is added, and keep
# only warning flags: they run during the build and must not trip a leak checker on the
# libraries they use.

find_program(FENMAR_BROTLI_EXECUTABLE brotli REQUIRED)
set(FENMAR_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

if(CMAKE_CROSSCOMPILING)
  # The tools run on the build machine, so the build machine's compiler builds them (as
  # support/url does with its table generator), and decode_image links the build machine's
  # gdk-pixbuf. The rules name the tools by path; the targets order the builds.
  find_program(FENMAR_HOST_CXX NAMES c++ g++ clang++ REQUIRED)
  find_program(FENMAR_HOST_PKG_CONFIG pkg-config REQUIRED)
  execute_process(COMMAND ${FENMAR_HOST_PKG_CONFIG} --cflags --libs gdk-pixbuf-2.0
    OUTPUT_VARIABLE pixbuf_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE pixbuf_status)
  if(NOT pixbuf_status EQUAL 0)
    message(FATAL_ERROR "gdk-pixbuf-2.0 of the build machine is missing: run scripts/install-deps")
  endif()
  separate_arguments(pixbuf_flags UNIX_COMMAND "${pixbuf_flags}")
  set(tools_dir ${CMAKE_BINARY_DIR}/build-tools)
  file(MAKE_DIRECTORY ${tools_dir})
  foreach(tool embed_files decode_image)
    set(flags "")
    if(tool STREQUAL "decode_image")
      set(flags ${pixbuf_flags})
    endif()
    set(source ${CMAKE_CURRENT_LIST_DIR}/tools/${tool}.cpp)
    add_custom_command(OUTPUT ${tools_dir}/${tool}
      COMMAND ${FENMAR_HOST_CXX} -std=c++20 -O2 -Wall -Wextra -Wpedantic -o ${tools_dir}/${tool} ${source} ${flags}
      DEPENDS ${source}
      COMMENT "Building ${tool} for the build machine"
      VERBATIM)
    add_custom_target(fenmar_${tool} DEPENDS ${tools_dir}/${tool})
    set(FENMAR_${tool}_COMMAND ${tools_dir}/${tool})
  endforeach()
else()
  foreach(tool embed_files decode_image)
    add_executable(fenmar_${tool} EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/tools/${tool}.cpp)
    set_property(TARGET fenmar_${tool} PROPERTY COMPILE_OPTIONS -Wall -Wextra -Wpedantic)
    set_property(TARGET fenmar_${tool} PROPERTY LINK_OPTIONS "")
    set(FENMAR_${tool}_COMMAND fenmar_${tool})
  endforeach()
  target_link_libraries(fenmar_decode_image PRIVATE PkgConfig::GDKPIXBUF)
endif()

function(fenmar_embed_files target)
  cmake_parse_arguments(E "" "HEADER;NAMESPACE;FUNCTION" "FILES" ${ARGN})
  list(LENGTH E_FILES count)
  math(EXPR odd "${count} % 2")
  if(NOT E_HEADER OR NOT E_NAMESPACE OR NOT E_FUNCTION OR odd)
    message(FATAL_ERROR "fenmar_embed_files(${target}): needs HEADER, NAMESPACE, FUNCTION and FILES <key> <file> pairs")
  endif()
  set(header ${FENMAR_GENERATED_DIR}/${E_HEADER})
  string(MAKE_C_IDENTIFIER "${E_HEADER}" stem)
  set(source ${FENMAR_GENERATED_DIR}/${stem}.cpp)
  set(inputs "")
  set(index 1)
  while(index LESS count)
    list(GET E_FILES ${index} file)
    list(APPEND inputs ${file})
    math(EXPR index "${index} + 2")
  endwhile()
  get_filename_component(header_dir ${header} DIRECTORY)
  file(MAKE_DIRECTORY ${header_dir})
  add_custom_command(
    OUTPUT ${source} ${header}
    COMMAND ${FENMAR_embed_files_COMMAND} ${source} ${header} ${E_HEADER} ${E_NAMESPACE} ${E_FUNCTION} ${E_FILES}
    DEPENDS fenmar_embed_files ${FENMAR_embed_files_COMMAND} ${inputs}
    COMMENT "Embedding files for ${E_NAMESPACE}::${E_FUNCTION}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source} ${header})
  # The data is one long string literal per file, longer than the minimum a compiler must accept.
  set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS -Wno-overlength-strings)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${FENMAR_GENERATED_DIR}>)
endfunction()

function(fenmar_brotli_compress output input)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${FENMAR_BROTLI_EXECUTABLE} --quality=11 --force --no-copy-stat --output=${output} ${input}
    DEPENDS ${input}
    COMMENT "Compressing ${input} with brotli"
    VERBATIM)
endfunction()

function(fenmar_decode_image output input)
  cmake_parse_arguments(D "FIRST_ICO_IMAGE" "" "" ${ARGN})
  set(flag "")
  if(D_FIRST_ICO_IMAGE)
    set(flag --first-ico-image)
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${FENMAR_decode_image_COMMAND} ${input} ${output} ${flag}
    DEPENDS fenmar_decode_image ${FENMAR_decode_image_COMMAND} ${input}
    COMMENT "Decoding ${input} to RGBA"
    VERBATIM)
endfunction()
