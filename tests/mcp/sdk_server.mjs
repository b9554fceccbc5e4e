// A real MCP server on loopback for the MCP commands' tests: the low-level Server of
// @modelcontextprotocol/sdk behind its StreamableHTTPServerTransport, at /mcp.
//
//   node sdk_server.mjs [--answers json|sse] [--sessions stateful|stateless] [--tools <set>]
//                       [--stale-status <status>]
//
// Tool sets: "default" (echo, fail: an isError result, chatty: notifications and a server request
// before its result, structured: structured content), "image" (the default tools and image: a
// 64 x 64 PNG of one colour, #ff00ff unless its "colour" argument names another as #rrggbb),
// "pages" (three pages with cursors), "endless" (a next cursor on every page), "many" (250 tools
// on the first page).
// A session the server does not know (forgotten, or never made) is answered with the stale
// status, 404 unless --stale-status says otherwise; a client renews its session after a 404 on
// its own, but not after a 403, so only a reset by the user starts a new one.
// Control: POST /control/reject {"count": n} forgets the session of the next n tool requests
// that carry one and answers them with the stale status; GET /control/counts gives the JSON-RPC
// messages received per method; GET /control/calls lists the tools/call params received.
// Prints {"url": "http://127.0.0.1:<port>/mcp"} once listening; ends when stdin closes.
import { createServer } from "node:http";
import { randomUUID } from "node:crypto";
import { crc32, deflateSync } from "node:zlib";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { CallToolRequestSchema, EmptyResultSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const answers = option("answers", "json");
const stateful = option("sessions", "stateful") === "stateful";
const toolSet = option("tools", "default");
const staleStatus = Number(option("stale-status", "404"));

const counts = {};
const calls = [];
let rejectNext = 0;

const tool = (name, extra = {}) => ({ name, inputSchema: { type: "object", properties: {} }, ...extra });

function listPage(cursor) {
  switch (toolSet) {
    case "pages": {
      const pages = { "": [["a1", "a2"], "page-2"], "page-2": [["b1"], "page-3"], "page-3": [["c1"], undefined] };
      const [names, nextCursor] = pages[cursor ?? ""];
      return { tools: names.map((n) => tool(n)), ...(nextCursor ? { nextCursor } : {}) };
    }
    case "endless": {
      const page = Number(cursor ?? "0");
      return { tools: [tool(`t${page}`)], nextCursor: String(page + 1) };
    }
    case "many":
      return { tools: Array.from({ length: 250 }, (_, i) => tool(`tool${i}`)), nextCursor: "more" };
    default:
      return {
        tools: [
          tool("echo", { title: "Echo", description: "Says it back",
                         inputSchema: { type: "object", properties: { message: { type: "string" } }, required: ["message"] },
                         annotations: { readOnlyHint: true } }),
          tool("fail", { description: "Always fails" }),
          tool("chatty"),
          tool("structured", { outputSchema: { type: "object", properties: { sum: { type: "number" } } } }),
          ...(toolSet === "image"
            ? [tool("image", { description: "A square of one colour",
                               inputSchema: { type: "object", properties: { colour: { type: "string" } } } })]
            : []),
        ],
      };
  }
}

// A PNG of `size` x `size` pixels, all of the colour "#rrggbb".
function solidPng(colour, size) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 2, 0, 0, 0], 8);  // 8-bit RGB, no interlace
  const rgb = Buffer.from(colour.slice(1), "hex");
  const row = Buffer.concat([Buffer.from([0]), ...Array(size).fill(rgb)]);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(Array(size).fill(row)))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

async function callTool(request, extra) {
  const { name, arguments: args } = request.params;
  calls.push({ name, arguments: args ?? null });
  switch (name) {
    case "echo":
      return { content: [{ type: "text", text: `echo: ${args?.message ?? ""}` }] };
    case "fail":
      return { content: [{ type: "text", text: "it failed" }], isError: true };
    case "chatty":
      await extra.sendNotification({ method: "notifications/message", params: { level: "info", data: "working" } });
      await extra.sendNotification({ method: "notifications/progress", params: { progressToken: "p", progress: 1 } });
      // A request to the client that is never waited for (the client does not answer them).
      extra.sendRequest({ method: "ping" }, EmptyResultSchema).catch(() => {});
      return { content: [{ type: "text", text: "done talking" }] };
    case "structured":
      return { content: [{ type: "text", text: "{\"sum\":3}" }], structuredContent: { sum: 3 } };
    case "image": {
      const colour = /^#[0-9a-f]{6}$/i.test(args?.colour ?? "") ? args.colour : "#ff00ff";
      return { content: [{ type: "image", mimeType: "image/png", data: solidPng(colour, 64).toString("base64") }] };
    }
    default:
      throw new Error(`no tool ${name}`);
  }
}

function newMcpServer() {
  const server = new Server({ name: "loopback-sdk", version: "1.0.0" }, { capabilities: { tools: {}, logging: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async (request) => listPage(request.params?.cursor));
  server.setRequestHandler(CallToolRequestSchema, callTool);
  return server;
}

async function newTransport() {
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: stateful ? () => randomUUID() : undefined,
    enableJsonResponse: answers === "json",
    onsessioninitialized: (id) => sessions.set(id, transport),
  });
  await newMcpServer().connect(transport);
  return transport;
}

const sessions = new Map();

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
  });
}

function reply(res, status, value) {
  res.writeHead(status, { "content-type": "application/json" });
  res.end(JSON.stringify(value));
}

async function serveMcp(req, res, body) {
  const messages = Array.isArray(body) ? body : [body];
  for (const m of messages) counts[m?.method] = (counts[m?.method] ?? 0) + 1;
  const sessionId = req.headers["mcp-session-id"];
  const isToolRequest = messages.some((m) => m?.id !== undefined && String(m?.method).startsWith("tools/"));
  if (sessionId && isToolRequest && rejectNext > 0) {
    rejectNext -= 1;
    sessions.delete(sessionId);
    return reply(res, staleStatus, { jsonrpc: "2.0", error: { code: -32001, message: "Session not found" }, id: null });
  }
  if (!stateful) return (await newTransport()).handleRequest(req, res, body);
  if (sessionId && sessions.has(sessionId)) return sessions.get(sessionId).handleRequest(req, res, body);
  if (sessionId) return reply(res, staleStatus, { jsonrpc: "2.0", error: { code: -32001, message: "Session not found" }, id: null });
  return (await newTransport()).handleRequest(req, res, body);
}

const http = createServer(async (req, res) => {
  const body = await readBody(req);
  const path = new URL(req.url, "http://x").pathname;
  if (path === "/control/reject" && req.method === "POST") {
    rejectNext = JSON.parse(body).count;
    return reply(res, 200, { rejectNext });
  }
  if (path === "/control/counts") return reply(res, 200, counts);
  if (path === "/control/calls") return reply(res, 200, calls);
  if (path !== "/mcp") return reply(res, 404, { error: "not here" });
  if (req.method !== "POST") return reply(res, 405, { error: "POST only" });
  let parsed;
  try {
    parsed = JSON.parse(body);
  } catch {
    return reply(res, 400, { error: "not JSON" });
  }
  await serveMcp(req, res, parsed);
});

http.listen(0, "127.0.0.1", () => {
  console.log(JSON.stringify({ url: `http://127.0.0.1:${http.address().port}/mcp` }));
});
process.stdin.resume();
process.stdin.on("end", () => process.exit(0));
