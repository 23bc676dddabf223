// Writes the package.json files of the npm packages of a release, from
// packages.json (which names the packages) and the release's version:
//   node write_manifests.js VERSION OUT_DIR
// leaves OUT_DIR/main/package.json and OUT_DIR/PLATFORM/package.json (one
// per platform: linux-x64, win32-x64) and prints one line per package for
// scripts/release.sh: the folder below OUT_DIR, the program the package
// carries ("-" for the main package) and the tarball's name, as npm pack
// would name it. The same inputs give the same files, byte for byte.
'use strict';

const fs = require('fs');
const path = require('path');
const packages = require('./packages.json');

const [version, out] = process.argv.slice(2);
if (!version || !out) {
  process.stderr.write('usage: node write_manifests.js VERSION OUT_DIR\n');
  process.exit(2);
}

const LICENSE = 'Apache-2.0 WITH LLVM-exception';

// npm pack's name for a package's tarball: the scope's '@' dropped and its
// '/' made a '-'.
function tarballName(name) {
  return `${name.replace(/^@/, '').replace('/', '-')}-${version}.tgz`;
}

function write(folder, manifest) {
  fs.mkdirSync(path.join(out, folder), {recursive: true});
  fs.writeFileSync(path.join(out, folder, 'package.json'), `${JSON.stringify(manifest, null, 2)}\n`);
}

const optional = {};
for (const [key, platform] of Object.entries(packages.platforms)) {
  optional[platform.name] = version;
  write(key, {
    name: platform.name,
    version,
    description: `The tavrin program for ${key} (run by the ${packages.main} package's tavrin command)`,
    license: LICENSE,
    os: [platform.os],
    cpu: [platform.cpu],
    preferUnplugged: true,
  });
  process.stdout.write(`${key}\t${platform.program}\t${tarballName(platform.name)}\n`);
}
write('main', {
  name: packages.main,
  version,
  description: 'Packs a Windows application folder into a single-file launcher: the tavrin command, ' +
               'which runs the native tavrin program for Linux or Windows x86-64',
  license: LICENSE,
  bin: {tavrin: 'bin/tavrin.js'},
  optionalDependencies: optional,
});
process.stdout.write(`main\t-\t${tarballName(packages.main)}\n`);
