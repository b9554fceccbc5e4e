// A local Ethereum chain with ENS names on it, for the end-to-end test of the ENS resolver.
//
//   node tests/evm/ens_chain.mjs name=<contenthash hex> [name=<hex> ...]
//
// Starts ganache on a free loopback port, compiles the two contracts with solc, deploys them,
// points every named node at the resolver and sets its content hash (an empty hex sets none).
// Prints one JSON line {"url", "registry", "resolver"} once the chain is ready, then runs
// until its standard input closes.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const ganache = require('ganache');
const solc = require('solc');

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function compile() {
  const sources = {};
  for (const name of ['NameRegistry', 'ContentResolver']) {
    sources[`${name}.sol`] = { content: readFileSync(new URL(`contracts/${name}.sol`, import.meta.url), 'utf8') };
  }
  const input = {
    language: 'Solidity',
    sources,
    // ganache 7 runs the Shanghai rules at most.
    settings: { evmVersion: 'paris', outputSelection: { '*': { '*': ['evm.bytecode.object'] } } },
  };
  const output = JSON.parse(solc.compile(JSON.stringify(input)));
  const errors = (output.errors || []).filter((e) => e.severity === 'error');
  if (errors.length) throw new Error(errors.map((e) => e.formattedMessage).join('\n'));
  return {
    registry: output.contracts['NameRegistry.sol'].NameRegistry.evm.bytecode.object,
    resolver: output.contracts['ContentResolver.sol'].ContentResolver.evm.bytecode.object,
  };
}

const word = (hex) => hex.replace(/^0x/, '').padStart(64, '0');

// ABI call data for f(bytes32, address) and f(bytes32, bytes).
const encodeNodeAddress = (selector, node, address) => selector + word(node) + word(address);
function encodeNodeBytes(selector, node, hex) {
  const bytes = hex.replace(/^0x/, '');
  const padded = bytes.padEnd(Math.ceil(bytes.length / 64) * 64, '0');
  return selector + word(node) + word((64).toString(16)) + word((bytes.length / 2).toString(16)) + padded;
}

async function main() {
  const names = process.argv.slice(2).map((arg) => {
    const [name, hex = ''] = arg.split('=');
    return { name, hex };
  });
  const port = await freePort();
  const server = ganache.server({ logging: { quiet: true }, chain: { hardfork: 'shanghai' }, wallet: { deterministic: true } });
  await server.listen(port, '127.0.0.1');
  const provider = server.provider;
  const [from] = await provider.request({ method: 'eth_accounts', params: [] });
  const sha3 = (hex) => provider.request({ method: 'web3_sha3', params: [hex] });
  const selector = async (signature) => (await sha3('0x' + Buffer.from(signature).toString('hex'))).slice(0, 10);

  async function send(tx) {
    const hash = await provider.request({ method: 'eth_sendTransaction', params: [{ from, gas: '0x7a1200', ...tx }] });
    const receipt = await provider.request({ method: 'eth_getTransactionReceipt', params: [hash] });
    if (receipt.status !== '0x1') throw new Error(`transaction failed: ${JSON.stringify(receipt)}`);
    return receipt;
  }

  // EIP-137, with the chain's own Keccak-256.
  async function namehash(name) {
    let node = '0x' + '0'.repeat(64);
    if (!name) return node;
    for (const label of name.split('.').reverse()) {
      const labelHash = await sha3('0x' + Buffer.from(label, 'utf8').toString('hex'));
      node = await sha3(node + labelHash.slice(2));
    }
    return node;
  }

  const code = compile();
  const registry = (await send({ data: '0x' + code.registry })).contractAddress;
  const resolver = (await send({ data: '0x' + code.resolver })).contractAddress;
  const setResolver = await selector('setResolver(bytes32,address)');
  const setContenthash = await selector('setContenthash(bytes32,bytes)');
  for (const { name, hex } of names) {
    const node = await namehash(name);
    await send({ to: registry, data: encodeNodeAddress(setResolver, node, resolver) });
    if (hex) await send({ to: resolver, data: encodeNodeBytes(setContenthash, node, hex) });
  }

  process.stdout.write(JSON.stringify({ url: `http://127.0.0.1:${port}`, registry, resolver }) + '\n');
  process.stdin.resume();
  process.stdin.on('end', async () => {
    await server.close();
    process.exit(0);
  });
}

main().catch((error) => {
  process.stderr.write(`ens_chain: ${error.stack || error}\n`);
  process.exit(1);
});
