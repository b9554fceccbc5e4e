// The shell page's lint rules (scripts/check-style runs them, scripts/format applies their fixes):
// ESLint's recommended set over src/, the vendored libraries left out.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['src/vendor/**'] },
  {
    files: ['src/**/*.js'],
    ...js.configs.recommended,
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      globals: { ...globals.browser, marked: 'readonly', DOMPurify: 'readonly' },
    },
    rules: js.configs.recommended.rules,
  },
];
