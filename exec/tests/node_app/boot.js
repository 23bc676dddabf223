// Preloaded with --require before app.js, as a build names it through {APP_DIR}.
globalThis.bootedFrom = __dirname;
