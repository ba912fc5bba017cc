export default {
    plugins: {
        tailwindcss: {},
    },
};
