import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { viteSingleFile } from 'vite-plugin-singlefile';

// One self-contained document: script, stylesheet, fonts and images all inline.
export default defineConfig({
    plugins: [svelte(), viteSingleFile({ removeViteModuleLoader: true })],
    build: {
        outDir: 'dist',
        emptyOutDir: true,
        assetsInlineLimit: Number.MAX_SAFE_INTEGER,
        modulePreload: false,
        reportCompressedSize: false,
    },
    test: {
        include: ['tests/unit/**/*.test.js'],
        environment: 'node',
    },
});
