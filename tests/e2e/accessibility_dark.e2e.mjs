// Accessibility in the dark theme: every route and surface in English, the surfaces drawn
// in the user's tag colours again in Chinese (tests/e2e/accessibility_audit.mjs).
//   node tests/e2e/accessibility_dark.e2e.mjs [path/to/kithward]
import { auditVariants } from './accessibility_audit.mjs';

await auditVariants('accessibility_dark', [
  ['dark', 'en'],
  ['dark', 'zh-CN'],
]);
