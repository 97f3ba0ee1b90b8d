# Turns the page's files into one C++ source at build time, so lensd serves them from its own
# binary: each file as it is and gzipped (-n: no name or time, so a rebuild makes the same bytes),
# with an ETag from its contents.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DFILES=a,b -P embed.cmake
find_program(GZIP gzip REQUIRED)

function(as_array name file out)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR bytes "${digits} / 2")
  # One string literal of escapes: far lighter on the compiler than an initializer list.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" body "${hex}")
  set(${out} "const char ${name}[] = \"${body}\";\nconstexpr std::size_t ${name}Size = ${bytes};\n" PARENT_SCOPE)
endfunction()

set(MIME_html "text/html; charset=utf-8")
set(MIME_js "text/javascript; charset=utf-8")
set(MIME_css "text/css; charset=utf-8")
set(MIME_svg "image/svg+xml")

set(data "")
set(rows "")
set(index 0)
string(REPLACE "," ";" FILES "${FILES}")
foreach(name IN LISTS FILES)
  set(file "${SOURCE_DIR}/${name}")
  set(packed "${OUTPUT}.${index}.gz")
  execute_process(COMMAND ${GZIP} -9 -n -c "${file}" OUTPUT_FILE "${packed}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
  as_array(kPlain${index} "${file}" plain)
  as_array(kGzipped${index} "${packed}" gzipped)
  file(REMOVE "${packed}")
  file(SHA256 "${file}" sum)
  string(SUBSTRING "${sum}" 0 20 tag)
  string(REGEX MATCH "[^.]+$" extension "${name}")
  if(NOT DEFINED MIME_${extension})
    message(FATAL_ERROR "no content type for ${name}")
  endif()
  set(path "/${name}")
  if(name STREQUAL "index.html")
    set(path "/")
  endif()
  string(APPEND data "${plain}${gzipped}")
  string(APPEND rows "    {\"${path}\", \"${MIME_${extension}}\", {kPlain${index}, kPlain${index}Size},\n"
                     "     {kGzipped${index}, kGzipped${index}Size}, \"${tag}\"},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.new" "// Made by lensd/web/embed.cmake from lensd/web/: edit those files, not this one.\n"
  "#include \"web_assets.h\"\n\n#include <cstddef>\n\nnamespace {\n\n${data}\n}  // namespace\n\n"
  "const WebAsset kWebAssets[] = {\n${rows}};\nconst std::size_t kWebAssetCount = ${index};\n")
# Rewritten only when changed, so an unchanged page recompiles nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
