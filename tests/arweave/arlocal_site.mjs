// A local Arweave gateway for the content tests: arlocal on a free loopback port, holding one
// HTML data transaction posted, signed and mined with the arweave client.
// Prints one JSON line {"origin", "tx"} and runs until its standard input closes.
import { createServer } from 'node:net';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import ArLocalModule from 'arlocal';
import Arweave from 'arweave';

const ArLocal = ArLocalModule.default ?? ArLocalModule;
const PAGE = '<html><head><title>Permanent page</title></head><body><p>stored on arlocal</p></body></html>';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const port = await freePort();
const dbDir = mkdtempSync(join(tmpdir(), 'arlocal-'));
// arlocal writes a request log named "logs" into its working directory (and recreates its
// database folder on start): run it from a temporary folder of its own.
const workDir = mkdtempSync(join(tmpdir(), 'arlocal-run-'));
process.chdir(workDir);
const arlocal = new ArLocal(port, false, dbDir, false);
await arlocal.start();

const arweave = Arweave.init({ host: '127.0.0.1', port, protocol: 'http', logging: false });
const wallet = await arweave.wallets.generate();
const address = await arweave.wallets.jwkToAddress(wallet);
await arweave.api.get(`mint/${address}/1000000000000`);

const tx = await arweave.createTransaction({ data: PAGE }, wallet);
tx.addTag('Content-Type', 'text/html');
await arweave.transactions.sign(tx, wallet);
const posted = await arweave.transactions.post(tx);
if (posted.status !== 200) throw new Error(`posting the transaction: HTTP ${posted.status}`);
await arweave.api.get('mine');

process.stdout.write(JSON.stringify({ origin: `http://127.0.0.1:${port}`, tx: tx.id }) + '\n');

process.stdin.resume();
process.stdin.on('end', async () => {
  await arlocal.stop();
  rmSync(dbDir, { recursive: true, force: true });
  rmSync(workDir, { recursive: true, force: true });
  process.exit(0);
});
