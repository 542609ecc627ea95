// Accessibility in the light theme: every route and surface in Chinese, the surfaces drawn
// in the user's tag colours again in English (tests/e2e/accessibility_audit.mjs).
//   node tests/e2e/accessibility_light.e2e.mjs [path/to/kithward]
import { auditVariants } from './accessibility_audit.mjs';

await auditVariants('accessibility_light', [
  ['light', 'zh-CN'],
  ['light', 'en'],
]);
