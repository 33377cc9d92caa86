// Raw HTTP/1.1 over loopback sockets, for tests that need to control every byte and every
// moment of a connection.
import net from 'node:net';

// Builds a request. `body` is a string or Buffer; Content-Length is added unless `headers`
// already names it.
export function requestBytes({
  method = 'GET',
  path = '/v1/models',
  token,
  headers = {},
  body = '',
}) {
  const payload = Buffer.isBuffer(body) ? body : Buffer.from(body);
  const lines = [`${method} ${path} HTTP/1.1`, 'Host: 127.0.0.1'];
  if (token !== undefined) lines.push(`Authorization: Bearer ${token}`);
  const names = Object.keys(headers).map((h) => h.toLowerCase());
  if (!names.includes('content-length') && (payload.length > 0 || method === 'POST')) {
    lines.push(`Content-Length: ${payload.length}`);
  }
  for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
  return Buffer.concat([Buffer.from(lines.join('\r\n') + '\r\n\r\n'), payload]);
}

// An open connection whose received bytes and end are recorded.
export class Connection {
  static open(port) {
    return new Promise((resolve, reject) => {
      const socket = net.connect({ host: '127.0.0.1', port });
      socket.once('connect', () => resolve(new Connection(socket)));
      socket.once('error', reject);
    });
  }

  constructor(socket) {
    this.socket = socket;
    this.received = Buffer.alloc(0);
    this.ended = false;
    this.error = null;
    this.closed = new Promise((resolve) => {
      socket.on('data', (chunk) => {
        this.received = Buffer.concat([this.received, chunk]);
      });
      socket.on('error', (e) => {
        this.error = e;
      });
      socket.on('close', () => {
        this.ended = true;
        resolve();
      });
    });
  }

  write(bytes) {
    return new Promise((resolve) => {
      if (this.socket.destroyed) return resolve(false);
      this.socket.write(bytes, (err) => resolve(!err));
    });
  }

  // Resolves true once the peer has closed, false after `timeoutMs`.
  waitForClose(timeoutMs) {
    return Promise.race([
      this.closed.then(() => true),
      new Promise((resolve) => setTimeout(() => resolve(this.ended), timeoutMs).unref()),
    ]);
  }

  destroy() {
    this.socket.destroy();
  }

  // The parsed response, or null when nothing was received.
  response() {
    return parseResponse(this.received);
  }
}

export function parseResponse(bytes) {
  if (bytes.length === 0) return null;
  const split = bytes.indexOf('\r\n\r\n');
  if (split < 0) return { status: NaN, headers: {}, body: bytes.toString() };
  const head = bytes.subarray(0, split).toString().split('\r\n');
  const status = Number(head[0].split(' ')[1]);
  const headers = {};
  for (const line of head.slice(1)) {
    const colon = line.indexOf(':');
    headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  const body = bytes.subarray(split + 4).toString();
  let json;
  try {
    json = JSON.parse(body);
  } catch {
    json = undefined;
  }
  return { status, headers, body, json };
}

// Sends one request and reads until the server closes. Rejects after `timeoutMs`.
export async function exchange(port, bytes, timeoutMs = 30000) {
  const connection = await Connection.open(port);
  await connection.write(bytes);
  if (!(await connection.waitForClose(timeoutMs))) {
    connection.destroy();
    throw new Error(`no complete response within ${timeoutMs} ms`);
  }
  return connection.response();
}
