// What the local-chain scripts share: ganache on a free loopback port, the contracts of
// contracts/ compiled with solc, transactions that must succeed, and the script's life (one JSON
// line once ready, then running until standard input closes).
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

// The creation code (`bytecode`) and the code an account runs (`deployed`) of each named contract.
export function compile(names) {
  const sources = {};
  for (const name of names) {
    sources[`${name}.sol`] = { content: readFileSync(new URL(`contracts/${name}.sol`, import.meta.url), 'utf8') };
  }
  const input = {
    language: 'Solidity',
    sources,
    // ganache 7 runs the Shanghai rules at most.
    settings: { evmVersion: 'paris', outputSelection: { '*': { '*': ['evm.bytecode.object', 'evm.deployedBytecode.object'] } } },
  };
  const output = JSON.parse(solc.compile(JSON.stringify(input)));
  const errors = (output.errors || []).filter((e) => e.severity === 'error');
  if (errors.length) throw new Error(errors.map((e) => e.formattedMessage).join('\n'));
  return Object.fromEntries(names.map((name) => {
    const { evm } = output.contracts[`${name}.sol`][name];
    return [name, { bytecode: evm.bytecode.object, deployed: evm.deployedBytecode.object }];
  }));
}

export async function startChain() {
  const port = await freePort();
  const server = ganache.server({ logging: { quiet: true }, chain: { hardfork: 'shanghai' }, wallet: { deterministic: true } });
  await server.listen(port, '127.0.0.1');
  const { provider } = server;
  const [from] = await provider.request({ method: 'eth_accounts', params: [] });
  const sha3 = (hex) => provider.request({ method: 'web3_sha3', params: [hex] });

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

  return {
    url: `http://127.0.0.1:${port}`,
    provider,
    sha3,
    namehash,
    selector: async (signature) => (await sha3('0x' + Buffer.from(signature).toString('hex'))).slice(0, 10),
    async send(tx) {
      const hash = await provider.request({ method: 'eth_sendTransaction', params: [{ from, gas: '0x7a1200', ...tx }] });
      const receipt = await provider.request({ method: 'eth_getTransactionReceipt', params: [hash] });
      if (receipt.status !== '0x1') throw new Error(`transaction failed: ${JSON.stringify(receipt)}`);
      return receipt;
    },
    // Runs `code` at `address` as if deployed there; its storage starts empty.
    place: (address, code) => provider.request({ method: 'evm_setAccountCode', params: [address, '0x' + code] }),
    // Prints the ready line, then runs until standard input closes.
    serve(ready) {
      process.stdout.write(JSON.stringify(ready) + '\n');
      process.stdin.resume();
      process.stdin.on('end', async () => {
        await server.close();
        process.exit(0);
      });
    },
  };
}

export function runScript(name, main) {
  main().catch((error) => {
    process.stderr.write(`${name}: ${error.stack || error}\n`);
    process.exit(1);
  });
}
