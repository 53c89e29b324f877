"""What the integration tests share, standard library only:

- server: the recording HTTP/1.1 Server on loopback, its Listener,
  free_port() and a Blackhole port;
- tls: a throwaway CA (with dated and self-signed certificates), TLS test
  cases, a stalling listener, the HTTP/2 server of h2server.js (Node's
  built-in http2);
- proxy: a forward and CONNECT proxy, and a SOCKS5 server;
- tool: kelvane and pingcall run under a clean environment, their outcomes,
  the User-Agent they send, and facts read from /proc.
"""
