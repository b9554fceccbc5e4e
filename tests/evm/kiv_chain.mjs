// A local Ethereum chain with kiv names on it, for the tests of the kiv resolver.
//
//   node tests/evm/kiv_chain.mjs <spec.json>
//
// The spec: {"names": [{"name", "owner", "contenthash", "manifest", "texts", "endpoints"}],
//            "transfers": [{"name", "from", "to"}], "sign": [{"account", "message"}]}
// where owners and accounts are indexes of ganache's deterministic accounts (an owner of null
// registers a name no one owns), "contenthash" is hex, "texts" and "endpoints" map keys to values.
// Starts ganache on a free loopback port, compiles the registry and resolver contracts with solc,
// deploys them, registers and fills the names, makes the transfers (sent by their owners) and
// has ganache sign each message as a personal message (EIP-191). Prints one JSON line
// {"url", "registry", "resolver", "accounts", "signatures"} once the chain is ready, then runs
// until its standard input closes.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const ganache = require('ganache');
const solc = require('solc');

const CONTRACTS = ['KivRegistry', 'KivRecordResolver'];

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
  for (const name of CONTRACTS) {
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
  return Object.fromEntries(CONTRACTS.map((name) => [name, output.contracts[`${name}.sol`][name].evm.bytecode.object]));
}

const strip = (hex) => hex.replace(/^0x/, '');
const word = (hex) => strip(hex).padStart(64, '0');
const utf8Hex = (text) => Buffer.from(text, 'utf8').toString('hex');

// ABI call data: static arguments are {word: hex}, dynamic ones (bytes, string) {bytes: hex}.
function encodeCall(selector, args) {
  let head = '';
  let tail = '';
  const headSize = 32 * args.length;
  for (const arg of args) {
    if (arg.word !== undefined) {
      head += word(arg.word);
      continue;
    }
    const bytes = strip(arg.bytes);
    head += word((headSize + tail.length / 2).toString(16));
    tail += word((bytes.length / 2).toString(16)) + bytes.padEnd(Math.ceil(bytes.length / 64) * 64, '0');
  }
  return selector + head + tail;
}

async function main() {
  const spec = JSON.parse(readFileSync(process.argv[2], 'utf8'));
  const port = await freePort();
  const server = ganache.server({ logging: { quiet: true }, chain: { hardfork: 'shanghai' }, wallet: { deterministic: true } });
  await server.listen(port, '127.0.0.1');
  const provider = server.provider;
  const accounts = await provider.request({ method: 'eth_accounts', params: [] });
  const sha3 = (hex) => provider.request({ method: 'web3_sha3', params: [hex] });
  const selector = async (signature) => (await sha3('0x' + utf8Hex(signature))).slice(0, 10);

  async function send(tx, from = accounts[0]) {
    const hash = await provider.request({ method: 'eth_sendTransaction', params: [{ from, gas: '0x7a1200', ...tx }] });
    const receipt = await provider.request({ method: 'eth_getTransactionReceipt', params: [hash] });
    if (receipt.status !== '0x1') throw new Error(`transaction failed: ${JSON.stringify(receipt)}`);
    return receipt;
  }

  // EIP-137, with the chain's own Keccak-256; the token id is the same 32 bytes.
  async function namehash(name) {
    let node = '0x' + '0'.repeat(64);
    for (const label of name.split('.').reverse()) {
      const labelHash = await sha3('0x' + utf8Hex(label));
      node = await sha3(node + labelHash.slice(2));
    }
    return node;
  }

  const code = compile();
  const registry = (await send({ data: '0x' + code.KivRegistry })).contractAddress;
  const resolver = (await send({ data: '0x' + code.KivRecordResolver })).contractAddress;
  const call = {};
  for (const signature of ['register(uint256,address,address)', 'transferFrom(address,address,uint256)',
    'setContenthash(bytes32,bytes)', 'setAgentManifest(bytes32,string)', 'setText(bytes32,string,string)',
    'setAgentEndpoint(bytes32,string,string)']) {
    call[signature.slice(0, signature.indexOf('('))] = await selector(signature);
  }

  for (const entry of spec.names ?? []) {
    const node = await namehash(entry.name);
    const owner = entry.owner === null || entry.owner === undefined ? '0x0' : accounts[entry.owner];
    await send({ to: registry, data: encodeCall(call.register, [{ word: node }, { word: owner }, { word: resolver }]) });
    if (entry.contenthash) {
      await send({ to: resolver, data: encodeCall(call.setContenthash, [{ word: node }, { bytes: entry.contenthash }]) });
    }
    if (entry.manifest) {
      await send({ to: resolver, data: encodeCall(call.setAgentManifest, [{ word: node }, { bytes: utf8Hex(entry.manifest) }]) });
    }
    for (const [key, value] of Object.entries(entry.texts ?? {})) {
      await send({ to: resolver, data: encodeCall(call.setText, [{ word: node }, { bytes: utf8Hex(key) }, { bytes: utf8Hex(value) }]) });
    }
    for (const [protocol, url] of Object.entries(entry.endpoints ?? {})) {
      await send({ to: resolver, data: encodeCall(call.setAgentEndpoint, [{ word: node }, { bytes: utf8Hex(protocol) }, { bytes: utf8Hex(url) }]) });
    }
  }
  for (const { name, from, to } of spec.transfers ?? []) {
    const node = await namehash(name);
    await send({ to: registry, data: encodeCall(call.transferFrom, [{ word: accounts[from] }, { word: accounts[to] }, { word: node }]) },
      accounts[from]);
  }
  const signatures = [];
  for (const { account, message } of spec.sign ?? []) {
    // ganache 7 has no personal_sign; its eth_sign signs the same personal-message frame (EIP-191).
    signatures.push(await provider.request({ method: 'eth_sign', params: [accounts[account], '0x' + utf8Hex(message)] }));
  }

  process.stdout.write(JSON.stringify({ url: `http://127.0.0.1:${port}`, registry, resolver, accounts, signatures }) + '\n');
  process.stdin.resume();
  process.stdin.on('end', async () => {
    await server.close();
    process.exit(0);
  });
}

main().catch((error) => {
  process.stderr.write(`kiv_chain: ${error.stack || error}\n`);
  process.exit(1);
});
