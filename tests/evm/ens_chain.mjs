// A local Ethereum chain with ENS names on it, for the end-to-end test of the ENS resolver.
//
//   node tests/evm/ens_chain.mjs name=<contenthash hex> [name=<hex> ...]
//
// Starts ganache on a free loopback port, compiles the two contracts with solc, deploys them,
// points every named node at the resolver and sets its content hash (an empty hex sets none).
// Prints one JSON line {"url", "registry", "resolver"} once the chain is ready, then runs
// until its standard input closes.
import { compile, runScript, startChain } from './local_chain.mjs';

const word = (hex) => hex.replace(/^0x/, '').padStart(64, '0');

// ABI call data for f(bytes32, address) and f(bytes32, bytes).
const encodeNodeAddress = (selector, node, address) => selector + word(node) + word(address);
function encodeNodeBytes(selector, node, hex) {
  const bytes = hex.replace(/^0x/, '');
  const padded = bytes.padEnd(Math.ceil(bytes.length / 64) * 64, '0');
  return selector + word(node) + word((64).toString(16)) + word((bytes.length / 2).toString(16)) + padded;
}

runScript('ens_chain', async () => {
  const names = process.argv.slice(2).map((arg) => {
    const [name, hex = ''] = arg.split('=');
    return { name, hex };
  });
  const chain = await startChain();

  const code = compile(['NameRegistry', 'ContentResolver']);
  const registry = (await chain.send({ data: '0x' + code.NameRegistry.bytecode })).contractAddress;
  const resolver = (await chain.send({ data: '0x' + code.ContentResolver.bytecode })).contractAddress;
  const setResolver = await chain.selector('setResolver(bytes32,address)');
  const setContenthash = await chain.selector('setContenthash(bytes32,bytes)');
  for (const { name, hex } of names) {
    const node = await chain.namehash(name);
    await chain.send({ to: registry, data: encodeNodeAddress(setResolver, node, resolver) });
    if (hex) await chain.send({ to: resolver, data: encodeNodeBytes(setContenthash, node, hex) });
  }

  chain.serve({ url: chain.url, registry, resolver });
});
