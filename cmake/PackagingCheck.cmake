# Run by cpack before it packages: a sanitizer or fuzzing build links run-time libraries that no
# user has and is far slower, and a debug build is not optimised; neither is to be shipped.
if(CPACK_DM_SANITIZE OR CPACK_DM_FUZZ)
    message(FATAL_ERROR "This build uses sanitizers (DM_SANITIZE/DM_FUZZ): package a Release build instead, "
                        "e.g. cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release")
endif()
if(NOT CPACK_DM_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    message(WARNING "Packaging a ${CPACK_DM_BUILD_TYPE} build; the package is meant to be made from a Release build")
endif()
