// A blank page for a benchmark's own script: an element "editor" on an
// address of its own, in a fresh context of `browser` (Playwright's).
export async function blankPage(browser) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.route('https://bench.localhost/**', (route) => route.fulfill({
    status: 200,
    contentType: 'text/html; charset=utf-8',
    body: '<!doctype html><html><body><div id="editor"></div></body></html>',
  }));
  await page.goto('https://bench.localhost/');
  return { context, page };
}
