# Writes the SHA-256 of an embedded engine image as a C++ string literal, at
# build time: the program names its engine folder after its engines without
# reading the images (1.7 MB) at every start.
# cmake -DIMAGE=<file> -DOUTPUT=<header> -P image_digest.cmake
file(SHA256 "${IMAGE}" digest)
set(text "\"${digest}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
