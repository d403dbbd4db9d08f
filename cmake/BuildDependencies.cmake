# Build dependencies found quietly and reported together: a source build on a machine without
# them should say what to install, not only what CMake failed to find.
#
#   vantor_dependency_note(<package> "<text>")  # said beside the package when it is missing
#   vantor_find_dependency(<package> "<debian packages>" [find_package arguments...])
#   vantor_check_dependencies()   # stops the configuration when any was missing

function(vantor_dependency_note package text)
  set_property(GLOBAL PROPERTY VANTOR_DEPENDENCY_NOTE_${package} "${text}")
endfunction()

macro(vantor_find_dependency package debian_packages)
  find_package(${package} ${ARGN} QUIET)
  if(NOT ${package}_FOUND)
    get_property(_vantor_note GLOBAL PROPERTY VANTOR_DEPENDENCY_NOTE_${package})
    if(_vantor_note)
      set(_vantor_note ", ${_vantor_note}")
    endif()
    set_property(GLOBAL APPEND PROPERTY VANTOR_MISSING_DEPENDENCIES "${package} (Debian: ${debian_packages}${_vantor_note})")
    set_property(GLOBAL APPEND PROPERTY VANTOR_MISSING_DEBIAN_PACKAGES ${debian_packages})
  endif()
endmacro()

function(vantor_check_dependencies)
  get_property(missing GLOBAL PROPERTY VANTOR_MISSING_DEPENDENCIES)
  if(NOT missing)
    return()
  endif()
  get_property(packages GLOBAL PROPERTY VANTOR_MISSING_DEBIAN_PACKAGES)
  string(REPLACE " " ";" packages "${packages}")
  list(REMOVE_DUPLICATES packages)
  list(JOIN packages " " packages)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR
    "Missing build dependencies:\n  ${missing}\n"
    "On Debian or Ubuntu install them with\n"
    "  sudo apt-get install ${packages}\n"
    "or run scripts/bootstrap from the source tree, which installs everything the build and the "
    "tests need.")
endfunction()
