# Warnings for our own targets only; third-party headers come in as SYSTEM.
# CI's builds (the presets) turn them into errors, so a warning is mended in
# the commit that brings it rather than piling up.
option(TEVRA_WERROR "Treat compiler warnings as errors" OFF)

function(tevra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  # A local that hides a member or an outer name is how a value gets set on
  # the wrong object. Tests and benches name their locals freely after the
  # fixture's members, so the check covers the product's code only.
  get_target_property(dir ${target} SOURCE_DIR)
  if(NOT dir MATCHES "^${PROJECT_SOURCE_DIR}/(tests|bench)(/|$)")
    target_compile_options(${target} PRIVATE -Wshadow)
  endif()
  if(TEVRA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
