// Under node, the program sees the environment of the process that runs it
// (Emscripten's own defaults otherwise stand in for it), so variables such as
// TARVO_RASTER_PATHS reach the engine as they do natively. Its standard
// output and error block as a C program's do: node makes a pipe
// non-blocking once anything looks at process.stdout (Emscripten's threads
// do), and a write to a full pipe would then fail instead of waiting.
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  for (var name in process.env) ENV[name] = process.env[name];
  [process.stdout, process.stderr].forEach(function (stream) {
    if (stream._handle && stream._handle.setBlocking) stream._handle.setBlocking(true);
  });
});
