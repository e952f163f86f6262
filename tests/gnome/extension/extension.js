// Turns on the shell's unsafe mode, in which org.gnome.Shell.Eval runs
// scripts: the tests read window positions and move windows through it.
function init() {
    return {
        enable() {
            global.context.unsafe_mode = true;
        },
        disable() {
            global.context.unsafe_mode = false;
        },
    };
}
