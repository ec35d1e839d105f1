# add_qvx_module(TARGET DEF file.def RC file.rc OBJECTS objlib... [LIBS lib...]
#                [IMPORTS_FROM_PROGRAM])
#
# Builds a library module of the stand-in platform: a shared object named
# after the module definition's DESCRIPTION, exporting exactly what the
# definition exports, with the definition and the resource script compiled
# by qvxrc into its .qvxinfo section. With IMPORTS_FROM_PROGRAM the platform
# and host services it imports are left for the program that loads it to
# provide (a program with those libraries linked in, exporting them), so
# the link does not require every symbol to be resolved.
function(add_qvx_module target)
  cmake_parse_arguments(QVX "IMPORTS_FROM_PROGRAM" "DEF;RC" "SOURCES;LIBS" ${ARGN})
  set(info ${CMAKE_CURRENT_BINARY_DIR}/${target}.info)
  set(exports ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports)
  add_custom_command(
    OUTPUT ${info} ${exports}
    COMMAND qvxrc ${QVX_DEF} ${QVX_RC} ${info} ${exports}
    DEPENDS qvxrc ${QVX_DEF} ${QVX_RC}
    COMMENT "Compiling the module definition and resources of ${target}"
    VERBATIM)
  add_custom_target(${target}-info DEPENDS ${info} ${exports})

  # The file name is the module description.
  file(STRINGS ${QVX_DEF} description REGEX "^DESCRIPTION")
  string(REGEX REPLACE "^DESCRIPTION[ \t]+'([^']+)'.*" "\\1" file_name "${description}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QVX_DEF})

  add_library(${target} MODULE ${QVX_SOURCES})
  target_link_libraries(${target} PRIVATE ${QVX_LIBS})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME ${file_name}
    LINK_DEPENDS "${exports};${info}")
  target_link_options(${target} PRIVATE -Wl,--version-script=${exports})
  if(NOT QVX_IMPORTS_FROM_PROGRAM)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  add_dependencies(${target} ${target}-info)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --add-section .qvxinfo=${info}
            --set-section-flags .qvxinfo=noload,readonly $<TARGET_FILE:${target}>
    COMMENT "Adding the module information to ${file_name}"
    VERBATIM)
endfunction()
