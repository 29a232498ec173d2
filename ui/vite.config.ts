import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';

/**
 * The maker's web site origin (the update check asks it for the latest version). It comes from the one place
 * the project configures its origins, cmake/ZzOrigins.cmake; ZZ_WEBSITE_ORIGIN in the environment replaces it.
 */
function website_origin(): string {
  const from_env = process.env.ZZ_WEBSITE_ORIGIN;
  if (from_env) return from_env;
  const cmake = readFileSync(new URL('../cmake/ZzOrigins.cmake', import.meta.url), 'utf8');
  const found = /set\(ZZ_WEBSITE_ORIGIN "([^"]+)"/.exec(cmake);
  if (!found) throw new Error('ZZ_WEBSITE_ORIGIN not found in cmake/ZzOrigins.cmake');
  return found[1];
}

// One script, one stylesheet, one logo: the native build embeds dist/ as a fixed set of files.
export default defineConfig({
  base: '/',
  publicDir: false,
  esbuild: { jsx: 'automatic' },
  define: { __ZZ_WEBSITE_ORIGIN__: JSON.stringify(website_origin()) },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
    rollupOptions: {
      output: { inlineDynamicImports: true },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    setupFiles: ['src/test/setup.ts'],
  },
});
