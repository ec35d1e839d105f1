# The WebAssembly build (Emscripten): emcmake cmake -S . -B build-wasm, or
# scripts/build-wasm. The platform, the host, the module and the pixel
# engine build as they do natively; what differs is set here, in one place:
#
#   compile and link flags, on every target (set below):
#     exceptions   -fwasm-exceptions (WebAssembly's own exception handling:
#                  nothing is paid on paths that throw nothing; Node 18 and
#                  every current browser run it), or -fexceptions with
#                  threads (Emscripten's exceptions in JavaScript: Debian's
#                  Emscripten 3.1.6 has no working wasm exceptions under
#                  -pthread, its library then lets every exception escape)
#     threads      -pthread with TARVO_WASM_THREADS=ON: the engine's thread
#                  pool gets TARVO_WASM_POOL_THREADS - 1 helpers, started
#                  with the program (a page must then be served with the
#                  headers that allow SharedArrayBuffer); OFF (the default):
#                  no threads, the pool runs everything on the calling thread
#   link flags, through INTERFACE libraries:
#     tarvo-wasm        every program: memory growth to 4 GB, the exception
#                       and thread flags, the web workers of the thread pool
#                       (TARVO_WASM_WORKERS, a target property, for more)
#     tarvo-wasm-node   a command-line program run by node: the real file
#                       system (NODERAWFS), the process's environment and exit
#                       status, the WebAssembly code compiled before main
#                       runs
#   TARVO_WASM_SIMD     ON (the default): the engine's kernels in wasm
#                       SIMD128 (raster/wasm/, built with -msimd128)
#
# A target of the web page links tarvo-wasm and the libraries it needs
# (tarvo-host, tarvo-platform, fx-tarvo-linked); web/CMakeLists.txt, when it
# exists, is added last by the top-level CMakeLists.txt.
option(TARVO_WASM_THREADS "WebAssembly: a thread pool of web workers (-pthread)" OFF)
set(TARVO_WASM_POOL_THREADS 4 CACHE STRING "WebAssembly with threads: the threads that draw, the calling one included")
option(TARVO_WASM_SIMD "WebAssembly: the pixel engine's kernels in wasm SIMD128" ON)

if(TARVO_WASM_THREADS)
  set(TARVO_WASM_EXCEPTIONS -fexceptions)
  add_compile_options(-pthread)
  add_link_options(-pthread)
else()
  set(TARVO_WASM_EXCEPTIONS -fwasm-exceptions)
endif()
add_compile_options(${TARVO_WASM_EXCEPTIONS})
add_link_options(${TARVO_WASM_EXCEPTIONS})

# Nothing is loaded at run time, so nothing needs position-independent code.
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)

add_library(tarvo-wasm INTERFACE)
target_link_options(tarvo-wasm INTERFACE -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=4GB)
if(TARVO_WASM_THREADS)
  # The workers are started with the program: one started later, while the
  # program waits for it, would never come (it needs the event loop). A
  # program that starts threads of its own besides the pool's sets its
  # TARVO_WASM_WORKERS property to how many workers it needs in all.
  math(EXPR _helpers "${TARVO_WASM_POOL_THREADS} - 1")
  set(_workers "$<TARGET_PROPERTY:TARVO_WASM_WORKERS>")
  target_link_options(tarvo-wasm INTERFACE "-sPTHREAD_POOL_SIZE=$<IF:$<BOOL:${_workers}>,${_workers},${_helpers}>")
endif()

add_library(tarvo-wasm-node INTERFACE)
target_link_libraries(tarvo-wasm-node INTERFACE tarvo-wasm)
# Node 18 and later have fetch, which Emscripten 3.1.6 then takes for a file
# name; compiling the module synchronously reads the file instead.
target_link_options(tarvo-wasm-node INTERFACE -sNODERAWFS=1 -sEXIT_RUNTIME=1 -sWASM_ASYNC_COMPILATION=0
  "SHELL:--pre-js ${CMAKE_CURRENT_LIST_DIR}/wasm/node_environment.js")
if(TARVO_WASM_THREADS)
  target_link_options(tarvo-wasm-node INTERFACE -sENVIRONMENT=node,worker)
else()
  target_link_options(tarvo-wasm-node INTERFACE -sENVIRONMENT=node)
endif()
set_property(TARGET tarvo-wasm-node APPEND PROPERTY INTERFACE_LINK_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/wasm/node_environment.js)

# Programs built here (qvxrc, the tests) run under node. emcmake names node
# with --experimental-wasm-threads, an option node 20 no longer takes
# (threads need no option since node 16).
find_program(TARVO_NODE NAMES node nodejs REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVO_NODE})

# Debian's Emscripten runs its JavaScript tools with the system's node and
# finds their packages (acorn) where Debian's node looks; another node (one
# installed from elsewhere) is shown the folder.
find_path(TARVO_NODE_PACKAGES acorn/package.json PATHS /usr/share/nodejs /usr/lib/nodejs NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH)
# An Emscripten cache in the build folder (scripts/build-wasm chooses one
# when the installed cache cannot be written) is named to every compile.
set(TARVO_EM_CACHE "" CACHE PATH "WebAssembly: Emscripten's cache, when not the installed one")
set(_launch_environment)
if(TARVO_NODE_PACKAGES)
  list(APPEND _launch_environment NODE_PATH=${TARVO_NODE_PACKAGES})
endif()
if(TARVO_EM_CACHE)
  list(APPEND _launch_environment EM_CACHE=${TARVO_EM_CACHE})
endif()
if(_launch_environment)
  list(JOIN _launch_environment " " _launch_environment)
  set_property(GLOBAL PROPERTY RULE_LAUNCH_COMPILE "${CMAKE_COMMAND} -E env ${_launch_environment}")
  set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${CMAKE_COMMAND} -E env ${_launch_environment}")
endif()

# Header-only libraries of the build machine's Debian packages (CLI11, stb),
# as an INTERFACE target whose include folder holds that one library's
# folder alone: the rest of the system's headers are for the native C
# library and must not shadow Emscripten's.
function(tarvo_wasm_header_library target header)
  get_filename_component(folder ${header} DIRECTORY)
  find_path(_root_${folder} ${header} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(include ${CMAKE_BINARY_DIR}/header-libraries/${folder})
  file(MAKE_DIRECTORY ${include})
  file(CREATE_LINK ${_root_${folder}}/${folder} ${include}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${include}
    INTERFACE_INCLUDE_DIRECTORIES ${include})
endfunction()
