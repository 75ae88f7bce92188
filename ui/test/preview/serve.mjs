// Test-only static server: serves the built interface and a preview page that
// loads the fake shell before the application. Never part of the build.
import { createServer } from "node:http";
import { readFileSync, existsSync } from "node:fs";
import { join, extname } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const dist = join(here, "..", "..", "dist");
const port = Number(process.argv[2] ?? 4321);
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

createServer((req, res) => {
  const url = new URL(req.url ?? "/", "http://127.0.0.1");
  if (url.pathname === "/preview.html") {
    const page = readFileSync(join(dist, "index.html"), "utf8").replace(
      "<head>",
      '<head><script src="/fake-shell.js"></script><script src="/open-after.js"></script>',
    );
    res.writeHead(200, { "content-type": "text/html" });
    return res.end(page);
  }
  const file = url.pathname === "/fake-shell.js" || url.pathname === "/open-after.js" ? join(here, url.pathname) : join(dist, url.pathname);
  if (!file.startsWith(here) && !file.startsWith(dist)) return res.writeHead(403).end();
  if (!existsSync(file)) return res.writeHead(404).end();
  res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
  res.end(readFileSync(file));
}).listen(port, "127.0.0.1");
