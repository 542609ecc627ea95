// Before every test file: the page under test runs on a Chinese system, the language its
// views are written in. jsdom's navigator says en-US, and the interface language is chosen
// from it when src/i18n is first imported: a file whose first test imported it ran that
// test in English, and the tests after it in Chinese only because a test had switched back.
// A test of the English page switches to it itself.
if (typeof navigator !== 'undefined') {
  Object.defineProperty(navigator, 'language', { value: 'zh-CN', configurable: true });
  Object.defineProperty(navigator, 'languages', { value: ['zh-CN'], configurable: true });
}
