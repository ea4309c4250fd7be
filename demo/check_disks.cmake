# Run at every build: the demo's disk folders are those the packer makes from
# the manifest, or they are made again.  A run that installed onto them, or
# anything else that changed them, is undone here.
execute_process(COMMAND ${KVPACK} check ${OUT}/manifest.txt ${OUT}
  RESULT_VARIABLE differs OUTPUT_VARIABLE difference OUTPUT_STRIP_TRAILING_WHITESPACE)
if(differs)
  message(STATUS "The demo's disks have changed (${difference}): packing them again")
  execute_process(COMMAND ${KVPACK} build ${OUT}/manifest.txt ${OUT}
    RESULT_VARIABLE failed OUTPUT_QUIET)
  if(NOT failed)
    execute_process(COMMAND ${KVPACK} verify ${OUT} RESULT_VARIABLE failed OUTPUT_QUIET)
  endif()
  if(failed)
    message(FATAL_ERROR "packing the demo's disks failed")
  endif()
endif()
