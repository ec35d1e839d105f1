// Under Node, the program sees the environment of the process that runs it
// (Emscripten's own defaults otherwise stand in for it), so variables such as
// TARVO_RASTER_PATHS reach the engine as they do natively.
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  for (var name in process.env) ENV[name] = process.env[name];
});
