// A local Ethereum chain with Unstoppable Domains and Freename records on it, for the tests of
// those resolvers.
//
//   node tests/evm/naming_chain.mjs '<names>'
//
// <names> is JSON: {"ud": {<reader address>: [{"labels": [..], "owner": <address>,
// "records": {key: value}}]}, "fns": {<registry address>: [{"label", "rest", "records"}]}}.
// Starts ganache on a free loopback port, places the ProxyReader mock's code at every reader
// address and the Freename registry mock's at every registry address (with evm_setAccountCode),
// and sets the records through the mocks' setters, which compute the token ids themselves.
// Prints one JSON line {"url"} once the chain is ready, then runs until standard input closes.
import { compile, runScript, startChain } from './local_chain.mjs';

const word = (hex) => hex.replace(/^0x/, '').padStart(64, '0');
const count = (n) => word(n.toString(16));

function encodeString(text) {
  const hex = Buffer.from(text, 'utf8').toString('hex');
  return count(hex.length / 2) + hex.padEnd(Math.ceil(hex.length / 64) * 64, '0');
}

function encodeStringArray(items) {
  const tails = items.map(encodeString);
  let offset = 32 * items.length;
  const heads = tails.map((tail) => {
    const head = count(offset);
    offset += tail.length / 2;
    return head;
  });
  return count(items.length) + heads.join('') + tails.join('');
}

// ABI call data for arguments of the types address, string and string[].
function encodeCall(selector, types, values) {
  let tailOffset = 32 * types.length;
  const heads = [];
  const tails = [];
  types.forEach((type, i) => {
    if (type === 'address') {
      heads.push(word(values[i]));
      return;
    }
    const tail = type === 'string' ? encodeString(values[i]) : encodeStringArray(values[i]);
    heads.push(count(tailOffset));
    tails.push(tail);
    tailOffset += tail.length / 2;
  });
  return selector + heads.join('') + tails.join('');
}

runScript('naming_chain', async () => {
  const names = JSON.parse(process.argv[2] || '{}');
  const chain = await startChain();
  const code = compile(['ProxyReaderMock', 'FnsMock']);
  const setOwner = await chain.selector('setOwner(string[],address)');
  const setUdRecord = await chain.selector('setRecord(string[],string,string)');
  const setFnsRecord = await chain.selector('setRecord(string,string,string,string)');

  for (const [reader, entries] of Object.entries(names.ud || {})) {
    await chain.place(reader, code.ProxyReaderMock.deployed);
    for (const { labels, owner, records = {} } of entries) {
      if (owner) await chain.send({ to: reader, data: encodeCall(setOwner, ['string[]', 'address'], [labels, owner]) });
      for (const [key, value] of Object.entries(records)) {
        await chain.send({ to: reader, data: encodeCall(setUdRecord, ['string[]', 'string', 'string'], [labels, key, value]) });
      }
    }
  }
  for (const [registry, entries] of Object.entries(names.fns || {})) {
    await chain.place(registry, code.FnsMock.deployed);
    for (const { label, rest, records = {} } of entries) {
      for (const [key, value] of Object.entries(records)) {
        await chain.send({
          to: registry,
          data: encodeCall(setFnsRecord, ['string', 'string', 'string', 'string'], [label, rest, key, value]),
        });
      }
    }
  }

  chain.serve({ url: chain.url });
});
