// An HTTP/2 server on 127.0.0.1 for tests, Node's built-in http2 only.
//
//   node h2server.js CERT KEY SCRIPT
//
// SCRIPT is JSON mapping a path to its answer:
//   {"/p": {"status": 404, "interim": [103], "headers": {"x": "y"},
//           "body": "text"}}
// "reset": N ends the stream with RST_STREAM and error code N instead of
// an answer; "goaway": N ends the connection with GOAWAY and code N.
// Other paths get 200 with no body. Writes one JSON line per event to
// standard output: first {"port": N}, then {"event": "alpn", "protocols":
// [...]} with the client's offer and {"event": "session", "session": n} for
// each connection and, for each stream once its request has ended and
// before it is answered, {"session", "method", "path", "headers": [[name,
// value], ...] in wire order, "body"}. Ends when standard input ends (the
// test closed it or died), and after five minutes in any case.
'use strict';

const fs = require('fs');
const http2 = require('http2');

const [cert, key, scriptText] = process.argv.slice(2);
const script = JSON.parse(scriptText || '{}');

function emit(obj) {
  // Synchronous on a pipe, so the line is out before the answer is.
  process.stdout.write(JSON.stringify(obj) + '\n');
}

const server = http2.createSecureServer({
  cert: fs.readFileSync(cert),
  key: fs.readFileSync(key),
  // Sees the client's offer in its order; a client without h2 is refused.
  ALPNCallback: ({protocols}) => {
    emit({event: 'alpn', protocols});
    return protocols.includes('h2') ? 'h2' : undefined;
  },
});

let sessions = 0;
server.on('session', (session) => {
  session.id = ++sessions;
  emit({event: 'session', session: session.id});
});

server.on('stream', (stream, headers, flags, rawHeaders) => {
  const chunks = [];
  stream.on('data', (c) => chunks.push(c));
  stream.on('end', () => {
    const pairs = [];
    for (let i = 0; i < rawHeaders.length; i += 2)
      pairs.push([rawHeaders[i], rawHeaders[i + 1]]);
    emit({
      session: stream.session.id,
      method: headers[':method'],
      path: headers[':path'],
      headers: pairs,
      body: Buffer.concat(chunks).toString('latin1'),
    });
    const a = script[headers[':path']] || {};
    if (a.reset !== undefined) return stream.close(a.reset);
    if (a.goaway !== undefined) {
      stream.session.goaway(a.goaway);
      return stream.session.destroy();
    }
    for (const code of a.interim || [])
      stream.additionalHeaders({':status': code});
    const head = Object.assign({':status': a.status || 200}, a.headers || {});
    const body = headers[':method'] === 'HEAD' ? '' : (a.body || '');
    if (body) head['content-length'] = Buffer.byteLength(body, 'latin1');
    stream.respond(head, {endStream: !body});
    if (body) stream.end(Buffer.from(body, 'latin1'));
  });
  stream.on('error', () => {});
});
server.on('sessionError', () => {});

server.listen(0, '127.0.0.1', () => emit({port: server.address().port}));

process.stdin.on('data', () => {});
process.stdin.on('end', () => process.exit(0));
setTimeout(() => process.exit(0), 5 * 60 * 1000);
