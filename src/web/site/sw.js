// Keeps the page's files for use without a network. They are kept under the build's version,
// which scripts/web writes below: a new build is a new worker, which keeps its files afresh and
// drops those of every version before it.
const VERSION = "@NQ480_WEB_VERSION@";
const CACHE = `nq480-${VERSION}`;
const FILES = ["./", "index.html", "style.css", "page.js", "nq480-web.js", "nq480-web.wasm",
               "manifest.webmanifest", "icon.svg", "icon-192.png", "icon-512.png"];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES))
    .then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name.startsWith("nq480-") && name !== CACHE)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

// The page's own files from the cache; anything else from the network, as without a worker.
self.addEventListener("fetch", (event) => {
  if (event.request.method !== "GET") return;
  event.respondWith(caches.open(CACHE)
    .then((cache) => cache.match(event.request, { ignoreSearch: true }))
    .then((kept) => kept || fetch(event.request)));
});
