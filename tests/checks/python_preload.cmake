# python_preload(<compiler> <out-var>): what LD_PRELOAD must hold for
# Debian's Python to load a module built with AddressSanitizer. The
# interpreter is not built with it, so its runtime must come first, with the
# C++ library whose exceptions it intercepts.
function(python_preload compiler out)
  set(preload)
  foreach(library libasan.so libstdc++.so.6)
    execute_process(COMMAND ${compiler} -print-file-name=${library} OUTPUT_VARIABLE path
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND preload ${path})
  endforeach()
  list(JOIN preload ":" preload)
  set(${out} ${preload} PARENT_SCOPE)
endfunction()
