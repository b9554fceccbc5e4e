// Starts @modelcontextprotocol/server-everything in its Streamable HTTP mode on a free loopback
// port and prints {"url": "http://127.0.0.1:<port>/mcp"} once it answers; the server ends when
// this script's stdin closes.
import { spawn } from "node:child_process";
import { createServer, connect } from "node:net";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const entry = fileURLToPath(new URL("../../node_modules/@modelcontextprotocol/server-everything/dist/index.js", import.meta.url));

const freePort = () =>
  new Promise((resolve) => {
    const probe = createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });

const answers = (port) =>
  new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1", () => { socket.end(); resolve(true); });
    socket.on("error", () => resolve(false));
  });

const port = await freePort();
const server = spawn(process.execPath, ["--import", `${here}loopback_listen.mjs`, entry, "streamableHttp"], {
  env: { ...process.env, PORT: String(port) },
  stdio: ["ignore", process.stderr, process.stderr],
});
server.on("exit", (code) => process.exit(code ?? 1));
for (let i = 0; i < 600 && !(await answers(port)); i++) await new Promise((r) => setTimeout(r, 100));
console.log(JSON.stringify({ url: `http://127.0.0.1:${port}/mcp` }));

process.stdin.resume();
process.stdin.on("end", () => { server.removeAllListeners("exit"); server.kill(); process.exit(0); });
