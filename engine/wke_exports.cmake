# Reads the engine's function table (wke_functions.h) so that the build and the tests
# share one list of the bound names.
set(WKE_FUNCTIONS_FILE ${CMAKE_CURRENT_LIST_DIR}/wke_functions.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${WKE_FUNCTIONS_FILE})

# wke_bound_names(OUT_VAR): the bound names, in binding order.
function(wke_bound_names out)
  file(STRINGS ${WKE_FUNCTIONS_FILE} lines REGEX "^WKE_(REAL|NOOP)\\(")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^WKE_(REAL|NOOP)\\([0-9]+, [^,]+, ([A-Za-z0-9_]+),.*$" "\\2" name
           "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# wke_write_version_script(FILE [OMIT name...] [EXTRA name...]): a linker version script
# that exports the bound names except OMIT, plus EXTRA, and hides every other symbol.
function(wke_write_version_script file)
  cmake_parse_arguments(V "" "" "OMIT;EXTRA" ${ARGN})
  wke_bound_names(names)
  list(APPEND names ${V_EXTRA})
  if(V_OMIT)
    list(REMOVE_ITEM names ${V_OMIT})
  endif()
  set(body "{\n  global:\n")
  foreach(name IN LISTS names)
    string(APPEND body "    ${name};\n")
  endforeach()
  string(APPEND body "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${file} CONTENT "${body}" @ONLY)
endfunction()
