#!/usr/bin/env node
// The `tavrin` command of the npm package: it runs the native tavrin
// program of the platform it runs on, with the same arguments and standard
// handles, and ends as the program ended. The program lies in a package of
// its own per platform (packages.json names them), an optional dependency
// of this package whose os and cpu fields let npm install it only where it
// runs: nothing is downloaded at install time and no install script runs.
'use strict';

const childProcess = require('child_process');
const path = require('path');
const packages = require('../packages.json');

// The full path of the program for PLATFORM and ARCH (values of
// process.platform and process.arch), found through RESOLVE (require.resolve
// or one like it). Throws an Error whose message says what is wrong and
// what to do.
function findProgram(platform, arch, resolve) {
  const key = `${platform}-${arch}`;
  const entry = packages.platforms[key];
  if (!entry) {
    const known = Object.keys(packages.platforms).join(', ');
    throw new Error(`tavrin: no build for ${key} (there are builds for ${known})`);
  }
  let manifest;
  try {
    manifest = resolve(`${entry.name}/package.json`);
  } catch (error) {
    throw new Error(`tavrin: the package ${entry.name}, which holds the program for ${key}, is not ` +
                    `installed; install ${packages.main} again without --omit=optional or --no-optional`);
  }
  return path.join(path.dirname(manifest), entry.program);
}

// Starts the program and mirrors its end: its exit code, or on Linux the
// signal that ended it. A stop asked of this script goes on to the program,
// which removes its temporary files before it ends; on Windows a console's
// Ctrl-C reaches the program by itself, and a forwarded one would
// terminate it at once, so there the script only waits.
function run() {
  let program;
  try {
    program = findProgram(process.platform, process.arch, require.resolve);
  } catch (error) {
    process.stderr.write(`${error.message}\n`);
    process.exit(1);
  }
  const child = childProcess.spawn(program, process.argv.slice(2), {stdio: 'inherit'});
  const stops = ['SIGINT', 'SIGTERM', 'SIGHUP'];
  const onStop = (signal) => {
    if (process.platform !== 'win32') child.kill(signal);
  };
  for (const signal of stops) process.on(signal, onStop);
  child.on('error', (error) => {
    process.stderr.write(`tavrin: couldn't start ${program}: ${error.message}\n`);
    process.exit(1);
  });
  child.on('exit', (code, signal) => {
    if (signal) {
      for (const stop of stops) process.removeListener(stop, onStop);
      process.kill(process.pid, signal);
      return;
    }
    process.exit(code);
  });
}

module.exports = {findProgram};

if (require.main === module) run();
