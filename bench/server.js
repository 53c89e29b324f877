// The benchmarks' monitoring service on loopback: an HTTP/1.1 keep-alive
// server, the same over TLS, and a silent one that accepts connections and
// never answers. Every request gets 200 with an empty body.
//
//   node bench/server.js CERT KEY
//
// Prints one line of JSON with the three ports, then answers each line
// "stats" on standard input with one line of JSON: connections accepted,
// TLS handshakes completed and requests seen so far, and for each path the
// monotonic time (ns) at which its last request had been read whole. Ends
// when standard input closes.

'use strict';

const fs = require('fs');
const http = require('http');
const https = require('https');
const net = require('net');
const readline = require('readline');

const [cert, key] = process.argv.slice(2);
const stats = { connections: 0, handshakes: 0, requests: 0, last: {} };

function answer(req, res) {
  req.on('data', () => {});
  req.on('end', () => {
    stats.requests++;
    stats.last[req.url] = process.hrtime.bigint().toString();
    res.writeHead(200, { 'Content-Length': '0' });
    res.end();
  });
}

const options = { keepAliveTimeout: 60000 };
const plain = http.createServer(options, answer);
const secure = https.createServer(
    { ...options, cert: fs.readFileSync(cert), key: fs.readFileSync(key) },
    answer);
for (const s of [plain, secure]) s.on('connection', () => stats.connections++);
secure.on('secureConnection', () => stats.handshakes++);

const held = new Set();
const silent = net.createServer((sock) => {
  stats.connections++;
  held.add(sock);
  sock.on('data', () => {});
  sock.on('error', () => {});
  sock.on('close', () => held.delete(sock));
});

function listen(server) {
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

(async () => {
  const [http1, tls, quiet] = await Promise.all([plain, secure, silent].map(listen));
  process.stdout.write(JSON.stringify({ http: http1, https: tls, silent: quiet }) + '\n');
  const lines = readline.createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    if (line.trim() === 'stats') process.stdout.write(JSON.stringify(stats) + '\n');
  });
  lines.on('close', () => {
    for (const sock of held) sock.destroy();
    process.exit(0);
  });
})();
