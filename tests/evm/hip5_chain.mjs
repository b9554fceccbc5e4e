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
import { createRequire } from 'node:module';
import { compile, runScript, startChain } from './local_chain.mjs';

const require = createRequire(import.meta.url);
const dnsPacket = require('dns-packet');

const HNS_REGISTRY = '0x667ab1d9f98817ffb28cd61b911f921181c669b3';
const TYPES = { TXT: 16, A: 1, AAAA: 28, CNAME: 5 };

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

runScript('hip5_chain', async () => {
  const names = JSON.parse(process.argv[2] || '[]');
  const chain = await startChain();
  const { sha3, selector, send, namehash } = chain;

  // The registry's code, owner included (an immutable), as deployed, placed at the built-in address.
  const code = compile(['NameRegistry', 'DnsRecordResolver']);
  const deployed = (await send({ data: '0x' + code.NameRegistry.bytecode })).contractAddress;
  const runtime = await chain.provider.request({ method: 'eth_getCode', params: [deployed, 'latest'] });
  await chain.place(HNS_REGISTRY, runtime.slice(2));
  const resolver = (await send({ data: '0x' + code.DnsRecordResolver.bytecode })).contractAddress;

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

  chain.serve({ url: chain.url, registry: HNS_REGISTRY, resolver });
});
