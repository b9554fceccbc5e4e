// A local Ethereum chain with a HIP-5 registry at the address the browser knows for "hns", for
// the end-to-end tests of HIP-5 lookups.
//
//   node tests/evm/hip5_chain.mjs '<names JSON>'
//
// names: [{"name": "app.hns", "contenthash": "<hex>", "records": [{"type": "TXT", "data": "..."}, ...]}]
// Starts ganache on a free loopback port, compiles NameRegistry and DnsRecordResolver with solc,
// places the registry's code at the built-in address with evm_setAccountCode, points each name's
// zone (its last two labels) at the resolver and stores its records there, encoded by the npm
// package dns-packet (an encoder independent of the browser's). Prints one JSON line
// {"url", "registry", "resolver"} once ready, then runs until its standard input closes.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const ganache = require('ganache');
const solc = require('solc');
const dnsPacket = require('dns-packet');

const HNS_REGISTRY = '0x667ab1d9f98817ffb28cd61b911f921181c669b3';
const TYPES = { TXT: 16, A: 1, AAAA: 28, CNAME: 5 };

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
  const names = ['NameRegistry', 'DnsRecordResolver'];
  const sources = {};
  for (const name of names) {
    sources[`${name}.sol`] = { content: readFileSync(new URL(`contracts/${name}.sol`, import.meta.url), 'utf8') };
  }
  const input = {
    language: 'Solidity',
    sources,
    settings: { evmVersion: 'paris', outputSelection: { '*': { '*': ['evm.bytecode.object'] } } },
  };
  const output = JSON.parse(solc.compile(JSON.stringify(input)));
  const errors = (output.errors || []).filter((e) => e.severity === 'error');
  if (errors.length) throw new Error(errors.map((e) => e.formattedMessage).join('\n'));
  return Object.fromEntries(names.map((n) => [n, output.contracts[`${n}.sol`][n].evm.bytecode.object]));
}

const word = (hex) => hex.replace(/^0x/, '').padStart(64, '0');
const padded = (hex) => hex.padEnd(Math.ceil(hex.length / 64) * 64, '0');
const bytesArg = (hex) => word((hex.length / 2).toString(16)) + padded(hex);

// The zone of a name is its last two labels; the name hash covers the wire form of all labels.
const zoneOf = (name) => name.split('.').slice(-2).join('.');
function wireName(name) {
  const parts = name.split('.').filter((l) => l.length > 0).map((l) => {
    const label = Buffer.from(l, 'utf8');
    return Buffer.concat([Buffer.from([label.length]), label]);
  });
  return Buffer.concat([...parts, Buffer.from([0])]);
}

async function main() {
  const names = JSON.parse(process.argv[2] || '[]');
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
  const deployed = (await send({ data: '0x' + code.NameRegistry })).contractAddress;
  const runtime = await provider.request({ method: 'eth_getCode', params: [deployed, 'latest'] });
  await provider.request({ method: 'evm_setAccountCode', params: [HNS_REGISTRY, runtime] });
  const resolver = (await send({ data: '0x' + code.DnsRecordResolver })).contractAddress;

  const setResolver = await selector('setResolver(bytes32,address)');
  const setDnsRecords = await selector('setDnsRecords(bytes32,bytes32,uint16,bytes)');
  const setContenthash = await selector('setContenthash(bytes32,bytes)');
  for (const { name, contenthash, records = [] } of names) {
    const node = await namehash(zoneOf(name));
    await send({ to: HNS_REGISTRY, data: setResolver + word(node) + word(resolver) });
    if (contenthash !== undefined) {
      await send({ to: resolver, data: setContenthash + word(node) + word((64).toString(16)) + bytesArg(contenthash) });
    }
    const nameHash = await sha3('0x' + wireName(name).toString('hex'));
    for (const [type, number] of Object.entries(TYPES)) {
      const ofType = records.filter((r) => r.type === type);
      if (!ofType.length) continue;
      const wire = Buffer.concat(ofType.map((r) => dnsPacket.answer.encode({ name, type, class: 'IN', ttl: r.ttl ?? 300, data: r.data })));
      await send({
        to: resolver,
        data: setDnsRecords + word(node) + word(nameHash) + word(number.toString(16)) + word((128).toString(16)) +
          bytesArg(wire.toString('hex')),
      });
    }
  }

  process.stdout.write(JSON.stringify({ url: `http://127.0.0.1:${port}`, registry: HNS_REGISTRY, resolver }) + '\n');
  process.stdin.resume();
  process.stdin.on('end', async () => {
    await server.close();
    process.exit(0);
  });
}

main().catch((error) => {
  process.stderr.write(`hip5_chain: ${error.stack || error}\n`);
  process.exit(1);
});
