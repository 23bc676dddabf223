// The script of the Node.js test application: where it and its preloaded
// module ran from, a data file beside it, and the arguments it was given.
const fs = require("fs");
const path = require("path");
console.log("app " + __dirname);
console.log("boot " + globalThis.bootedFrom);
console.log("data " + fs.readFileSync(path.join(__dirname, "data", "greeting.txt"), "utf8").trim());
console.log("args " + JSON.stringify(process.argv.slice(2)));
process.exitCode = process.argv.includes("--fail") ? 5 : 0;
