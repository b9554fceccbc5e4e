// A real A2A agent on loopback (the @a2a-js/sdk JSON-RPC server on express) for the agent
// commands' tests. Usage: node a2a_peer.mjs <mode>
//   card     the card at /.well-known/agent-card.json, messages at /a2a/jsonrpc
//   legacy   the card only at the older /.well-known/agent.json
//   grpc     the card prefers gRPC at its "url" and lists JSON-RPC among additionalInterfaces
// The executor answers a message whose text is "task" with a task (a status message and two
// artifacts), "fail" by throwing (the server answers a failed task), and anything else with a
// message "echo: <text>".
// GET /received lists every message it got: {messageId, skillId, text}; GET /requests lists every
// other request it got, as "<method> <path>".
// It prints {"origin": "http://127.0.0.1:<port>"} once listening, and ends when stdin closes.
import express from "express";
import { DefaultRequestHandler, InMemoryTaskStore } from "@a2a-js/sdk/server";
import { agentCardHandler, jsonRpcHandler, UserBuilder } from "@a2a-js/sdk/server/express";

const mode = process.argv[2] ?? "card";
const received = [];
let counter = 0;
const newId = () => `peer-${++counter}`;

class Executor {
  async execute(context, bus) {
    const message = context.userMessage;
    const text = message.parts.filter((p) => p.kind === "text").map((p) => p.text).join("");
    received.push({ messageId: message.messageId, skillId: message.metadata?.skillId ?? null, text });
    if (text === "fail") throw new Error("the agent failed on purpose");
    if (text === "task") {
      const agentMessage = (words) => ({ kind: "message", messageId: newId(), role: "agent", parts: [{ kind: "text", text: words }] });
      bus.publish({
        kind: "task",
        id: context.taskId,
        contextId: context.contextId,
        status: { state: "completed", message: agentMessage("done") },
        artifacts: [
          { artifactId: newId(), parts: [{ kind: "text", text: "first artifact" }] },
          { artifactId: newId(), parts: [{ kind: "text", text: "second artifact" }] },
        ],
        history: [message],
      });
      bus.finished();
      return;
    }
    bus.publish({ kind: "message", messageId: newId(), role: "agent", contextId: context.contextId,
                  parts: [{ kind: "text", text: `echo: ${text}` }] });
    bus.finished();
  }
  cancelTask = async () => {};
}

const app = express();
const requests = [];
app.use((req, _, next) => {
  if (req.path !== "/received" && req.path !== "/requests") requests.push(`${req.method} ${req.path}`);
  next();
});
app.get("/requests", (_, res) => res.json(requests));
const server = app.listen(0, "127.0.0.1", () => {
  const origin = `http://127.0.0.1:${server.address().port}`;
  const rpc = `${origin}/a2a/jsonrpc`;
  const card = {
    name: "Loopback Echo",
    description: "Echoes what it is told.",
    protocolVersion: "0.3.0",
    version: "1.0.0",
    url: mode === "grpc" ? "127.0.0.1:1" : rpc,
    preferredTransport: mode === "grpc" ? "GRPC" : "JSONRPC",
    additionalInterfaces: mode === "grpc"
      ? [{ url: "127.0.0.1:1", transport: "GRPC" }, { url: rpc, transport: "JSONRPC" }]
      : [{ url: rpc, transport: "JSONRPC" }],
    skills: [{ id: "echo", name: "Echo", description: "Says it back", tags: ["echo"] },
             { id: "tasks", name: "Tasks", description: "Works as a task", tags: ["task"] }],
    capabilities: { streaming: false, pushNotifications: false },
    defaultInputModes: ["text"],
    defaultOutputModes: ["text"],
  };
  const handler = new DefaultRequestHandler(card, new InMemoryTaskStore(), new Executor());
  const cardPath = mode === "legacy" ? "/.well-known/agent.json" : "/.well-known/agent-card.json";
  app.use(cardPath, agentCardHandler({ agentCardProvider: handler }));
  app.use("/a2a/jsonrpc", jsonRpcHandler({ requestHandler: handler, userBuilder: UserBuilder.noAuthentication }));
  app.get("/received", (_, res) => res.json(received));
  console.log(JSON.stringify({ origin }));
});

process.stdin.resume();
process.stdin.on("end", () => process.exit(0));
