// Loaded before a server that listens on every interface: a listen without a host listens on
// 127.0.0.1 only, so test peers stay off the network.
import net from "node:net";

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
  if (typeof args[0] === "number" || typeof args[0] === "string") {
    const [port, ...rest] = args;
    if (typeof rest[0] !== "string") return listen.call(this, port, "127.0.0.1", ...rest);
  }
  return listen.apply(this, args);
};
