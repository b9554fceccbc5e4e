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
import { compile, runScript, startChain } from './local_chain.mjs';

const CONTRACTS = ['KivRegistry', 'KivRecordResolver'];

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
  const chain = await startChain();
  const { provider, send, sha3, selector } = chain;
  const accounts = await provider.request({ method: 'eth_accounts', params: [] });

  // EIP-137, with the chain's own Keccak-256; the token id is the same 32 bytes.
  async function namehash(name) {
    let node = '0x' + '0'.repeat(64);
    for (const label of name.split('.').reverse()) {
      const labelHash = await sha3('0x' + utf8Hex(label));
      node = await sha3(node + labelHash.slice(2));
    }
    return node;
  }

  const code = compile(CONTRACTS);
  const registry = (await send({ data: '0x' + code.KivRegistry.bytecode })).contractAddress;
  const resolver = (await send({ data: '0x' + code.KivRecordResolver.bytecode })).contractAddress;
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
    await send({ from: accounts[from], to: registry,
      data: encodeCall(call.transferFrom, [{ word: accounts[from] }, { word: accounts[to] }, { word: node }]) });
  }
  const signatures = [];
  for (const { account, message } of spec.sign ?? []) {
    // ganache 7 has no personal_sign; its eth_sign signs the same personal-message frame (EIP-191).
    signatures.push(await provider.request({ method: 'eth_sign', params: [accounts[account], '0x' + utf8Hex(message)] }));
  }

  chain.serve({ url: chain.url, registry, resolver, accounts, signatures });
}

runScript('kiv_chain', main);
