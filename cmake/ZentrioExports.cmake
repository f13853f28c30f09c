# Writes the version script of the installed library (cmake -P).
# In: NM, OUT, OBJECTS (a file listing the library's objects, one a line), PRIVATE_SOURCES
# (sources, relative to the source folder, whose objects export nothing), NAMESPACES (namespaces
# whose symbols stay local). Every global definition of the other objects is listed by its exact
# name, except those in NAMESPACES (their functions, data, vtables, type information, guard
# variables, thunks and local statics); "local: *" covers the rest.
file(STRINGS ${OBJECTS} _all)
set(_objects "")
foreach(obj IN LISTS _all)
  set(_private_object FALSE)
  foreach(src IN LISTS PRIVATE_SOURCES)
    string(LENGTH "/${src}.o" _n)
    string(LENGTH "${obj}" _m)
    if(_m GREATER_EQUAL _n)
      math(EXPR _at "${_m} - ${_n}")
      string(SUBSTRING "${obj}" ${_at} -1 _tail)
      if(_tail STREQUAL "/${src}.o")
        set(_private_object TRUE)
      endif()
    endif()
  endforeach()
  if(NOT _private_object)
    list(APPEND _objects "${obj}")
  endif()
endforeach()

execute_process(COMMAND ${NM} -g --defined-only -P ${_objects}
  OUTPUT_VARIABLE _nm RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "nm failed (${_rc})")
endif()

# The namespaces as the Itanium C++ ABI spells them at the start of a nested name ("win::mainloop"
# is 3win8mainloop); the standard library's own abbreviations (St, Sa, Sb, Ss, Si, So, Sd) stand
# for std.
set(_ns "St|Sa|Sb|Ss|Si|So|Sd")
foreach(ns IN LISTS NAMESPACES)
  if(ns STREQUAL "std")
    continue()
  endif()
  string(REPLACE "::" ";" _parts "${ns}")
  set(_mangled "")
  foreach(part IN LISTS _parts)
    string(LENGTH "${part}" _len)
    string(APPEND _mangled "${_len}${part}")
  endforeach()
  string(APPEND _ns "|${_mangled}")
endforeach()
# Special names (vtable, VTT, type information and its name, construction vtable, guard variable,
# reference temporary, TLS wrapper and init, thunks), then a local name (Z), then a nested name
# (N with its qualifiers), then the namespace.
set(_private "^_Z(TV|TT|TI|TS|TC|GV|GR|TW|TH|Th[n0-9]*_|Tv[n0-9]*_[n0-9]*_|Tc[hv][n0-9_]*)?Z?(N[rVKO]*[RO]?)?(${_ns})")

string(REPLACE "\n" ";" _lines "${_nm}")
set(_names "")
foreach(line IN LISTS _lines)
  # "name type value size"; object headers ("file.o:"), undefined symbols and the compiler's own
  # names (DW.ref.*) do not match.
  if(line MATCHES "^(_Z[^ ]+|[A-Za-z_][A-Za-z0-9_]*) ([TDBRVWui]) ")
    set(_name "${CMAKE_MATCH_1}")
    if(NOT _name MATCHES "${_private}")
      list(APPEND _names "${_name}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES _names)
list(SORT _names)
list(JOIN _names ";\n    " _body)
if(_body)
  set(_body "    ${_body};\n")
endif()
file(WRITE ${OUT}.tmp "{\n  global:\n${_body}  local: *;\n};\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
