# add_qvx_module(TARGET DEF file.def RC file.rc SOURCES sources... [LIBS lib...]
#                [IMPORTS_FROM_PROGRAM] [DECLARATIONS header.h])
#
# Builds a library module of the stand-in platform: a shared object named
# after the module definition's DESCRIPTION, exporting exactly what the
# definition exports, with the definition and the resource script compiled
# by qvxrc into its .qvxinfo section. With IMPORTS_FROM_PROGRAM the platform
# and host services it imports are left for the program that loads it to
# provide (a program with those libraries linked in, exporting them), so
# the link does not require every symbol to be resolved.
#
# With DECLARATIONS (the include name of a header declaring the exported
# routines and the initialisation routine), qvxrc also writes the source
# that registers the module as a linked module (see StaticModule in
# platform/module_loader.h), from the same definition and resource script;
# its path is the QVX_REGISTRATION property of TARGET-info (QVX_INFO is the
# information block's). Where programs
# cannot load shared objects (Emscripten), TARGET is instead a static
# library of the module's code and TARGET-linked an object library of the
# registration over it: a program that links TARGET-linked holds the module
# under its file name, and Module::Load takes that name as it takes a file.
# Either way the module's file name is TARGET's QVX_FILE_NAME property.
function(add_qvx_module target)
  cmake_parse_arguments(QVX "IMPORTS_FROM_PROGRAM" "DEF;RC;DECLARATIONS" "SOURCES;LIBS" ${ARGN})
  set(info ${CMAKE_CURRENT_BINARY_DIR}/${target}.info)
  set(exports ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports)
  set(outputs ${info} ${exports})
  set(registration_arguments)
  if(QVX_DECLARATIONS)
    set(registration ${CMAKE_CURRENT_BINARY_DIR}/${target}_registration.cpp)
    list(APPEND outputs ${registration})
    set(registration_arguments ${registration} ${QVX_DECLARATIONS})
  elseif(EMSCRIPTEN)
    message(FATAL_ERROR "add_qvx_module(${target}): a module linked into the program needs DECLARATIONS")
  endif()
  # A cross build runs qvxrc through its emulator (node, for Emscripten).
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND qvxrc ${QVX_DEF} ${QVX_RC} ${info} ${exports} ${registration_arguments}
    DEPENDS qvxrc ${QVX_DEF} ${QVX_RC}
    COMMENT "Compiling the module definition and resources of ${target}"
    VERBATIM)
  add_custom_target(${target}-info DEPENDS ${outputs})
  set_target_properties(${target}-info PROPERTIES QVX_INFO ${info})
  if(QVX_DECLARATIONS)
    set_target_properties(${target}-info PROPERTIES QVX_REGISTRATION ${registration})
  endif()

  # The file name is the module description.
  file(STRINGS ${QVX_DEF} description REGEX "^DESCRIPTION")
  string(REGEX REPLACE "^DESCRIPTION[ \t]+'([^']+)'.*" "\\1" file_name "${description}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QVX_DEF})

  if(EMSCRIPTEN)
    add_library(${target} STATIC ${QVX_SOURCES})
    target_link_libraries(${target} PUBLIC ${QVX_LIBS})
    add_library(${target}-linked OBJECT ${registration})
    target_link_libraries(${target}-linked PUBLIC ${target} tarvo-platform)
    add_dependencies(${target}-linked ${target}-info)
    set_target_properties(${target} PROPERTIES QVX_FILE_NAME ${file_name})
    return()
  endif()

  add_library(${target} MODULE ${QVX_SOURCES})
  target_link_libraries(${target} PRIVATE ${QVX_LIBS})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME ${file_name}
    LINK_DEPENDS "${exports};${info}")
  target_link_options(${target} PRIVATE -Wl,--version-script=${exports})
  if(NOT QVX_IMPORTS_FROM_PROGRAM)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${target} PROPERTIES QVX_FILE_NAME ${file_name})
  add_dependencies(${target} ${target}-info)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --add-section .qvxinfo=${info}
            --set-section-flags .qvxinfo=noload,readonly $<TARGET_FILE:${target}>
    COMMENT "Adding the module information to ${file_name}"
    VERBATIM)
endfunction()
