package ferrowyn.demo.game;

import ferrowyn.demo.lib.DemoText;

import java.awt.BorderLayout;
import java.awt.Font;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import javax.swing.BorderFactory;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.SwingUtilities;
import javax.swing.WindowConstants;

/**
 * The demo world's game: opens one window, logs what it was started with, and exits when the
 * window is closed. Signed in as "crash" (or with FERROWYN_DEMO_CRASH set) it crashes after about
 * two seconds, the way a broken modpack would. With FERROWYN_DEMO_FIXTURE naming a file it crashes
 * leaving that file behind the way the real game would: "crash-…" as a crash report, "hs_err-…" as
 * the JVM's error file, "latest-…" as its log, anything else printed to its output. Signed in as
 * "broken" it plays a while (FERROWYN_DEMO_BROKEN_SECONDS, 8 by default) and then fails as a broken
 * mod makes the real game fail in the middle of a session: a crash report that names the mod, the
 * JVM's error file with the whole command line (the access token in it, as the JVM writes it), and
 * exit code 1. Signed in as "nostart" it fails before its window opens, as a mod built for a newer
 * Java makes the loader fail.
 */
public final class DemoGame {
    private DemoGame() {}

    static Map<String, String> options(String[] args) {
        Map<String, String> out = new HashMap<>();
        for (int i = 0; i < args.length; i++) {
            if (args[i].startsWith("--") && i + 1 < args.length && !args[i + 1].startsWith("--")) {
                out.put(args[i].substring(2), args[i + 1]);
                i++;
            } else if (args[i].startsWith("--")) {
                out.put(args[i].substring(2), "");
            }
        }
        return out;
    }

    static List<String> mods(String gameDir) {
        List<String> names = new ArrayList<>();
        File[] files = new File(gameDir, "mods").listFiles();
        if (files != null) {
            for (File f : files) names.add(f.getName());
        }
        names.sort(null);
        return names;
    }

    static int assetCount(String assetsDir, String index) {
        try {
            String text = Files.readString(Path.of(assetsDir, "indexes", index + ".json"));
            int count = 0;
            for (int at = text.indexOf("\"hash\""); at >= 0; at = text.indexOf("\"hash\"", at + 1)) count++;
            return count;
        } catch (Exception e) {
            return -1;
        }
    }

    public static void main(String[] args) throws Exception {
        Map<String, String> opt = options(args);
        String player = opt.getOrDefault("username", "Player");
        String gameDir = opt.getOrDefault("gameDir", ".");
        String server = opt.getOrDefault("quickPlayMultiplayer", "");
        String loader = System.getProperty("ferrowyn.demo.loader", "");
        String agent = System.getProperty("ferrowyn.demo.agent", "");
        List<String> mods = mods(gameDir);
        int assets = assetCount(opt.getOrDefault("assetsDir", "assets"), opt.getOrDefault("assetIndex", ""));

        System.out.println("[demo game] " + DemoText.greeting(player));
        System.out.println("[demo game] version " + opt.getOrDefault("version", "?") + ", loader " + (loader.isEmpty() ? "none" : loader));
        System.out.println("[demo game] game folder " + new File(gameDir).getAbsolutePath());
        System.out.println("[demo game] mods: " + mods);
        System.out.println("[demo game] asset objects in index: " + assets);
        System.out.println("[demo game] authentication agent: " + (agent.isEmpty() ? "not loaded" : agent));
        System.out.println("[demo game] joining " + (server.isEmpty() ? "nothing" : server));
        System.out.println("[demo game] arguments: " + String.join(" ", maskToken(args)));
        System.err.println("[demo game] (this line goes to standard error)");

        String fixture = System.getenv("FERROWYN_DEMO_FIXTURE");
        boolean crash = player.toLowerCase(Locale.ROOT).equals("crash") || System.getenv("FERROWYN_DEMO_CRASH") != null
                || fixture != null;
        boolean broken = player.toLowerCase(Locale.ROOT).equals("broken");
        if (player.toLowerCase(Locale.ROOT).equals("nostart")) {
            // A mod built for a newer Java stops the loader before any window opens.
            System.err.println("[main/ERROR] [cpw.mods.modlauncher.TransformationServicesHandler/]: Error transforming ferrowyn.demo.NewerThing");
            System.err.println("java.lang.IllegalArgumentException: Unsupported class file major version 66");
            System.err.println("\tat org.objectweb.asm.ClassReader.<init>(ClassReader.java:199)");
            System.exit(1);
        }

        SwingUtilities.invokeAndWait(() -> {
            JFrame frame = new JFrame("Ferrowyn demo game — " + player);
            frame.setDefaultCloseOperation(WindowConstants.DO_NOTHING_ON_CLOSE);
            frame.addWindowListener(new WindowAdapter() {
                @Override
                public void windowClosing(WindowEvent e) {
                    System.out.println("[demo game] window closed, bye");
                    System.exit(0);
                }
            });
            JPanel panel = new JPanel(new BorderLayout(8, 8));
            panel.setBorder(BorderFactory.createEmptyBorder(16, 16, 16, 16));
            JLabel title = new JLabel(DemoText.greeting(player));
            title.setFont(title.getFont().deriveFont(Font.BOLD, 18f));
            panel.add(title, BorderLayout.NORTH);
            String body = "<html>Version " + esc(opt.getOrDefault("version", "?")) + " with " + esc(loader.isEmpty() ? "no loader" : loader)
                    + "<br>Server: " + esc(server.isEmpty() ? "none" : server)
                    + "<br>Mods: " + esc(mods.toString())
                    + "<br>Asset objects: " + assets
                    + "<br>Authentication agent: " + esc(agent.isEmpty() ? "not loaded" : agent)
                    + (crash ? "<br><b>This run will crash in two seconds.</b>"
                            : broken ? "<br><b>This run will crash in a while.</b>" : "<br>Close this window to end the game.")
                    + "</html>";
            panel.add(new JLabel(body), BorderLayout.CENTER);
            frame.setContentPane(panel);
            frame.setSize(640, 360);
            frame.setLocationRelativeTo(null);
            frame.setVisible(true);
        });
        System.out.println("[demo game] window open");

        if (broken) {
            String seconds = System.getenv("FERROWYN_DEMO_BROKEN_SECONDS");
            Thread.sleep(1000L * (seconds == null ? 8 : Integer.parseInt(seconds)));
            breakDown(Path.of(gameDir), args);
            System.exit(1);
        }
        if (crash) {
            Thread.sleep(2000);
            if (fixture != null) {
                leave(Path.of(fixture), Path.of(gameDir));
                System.exit(1);
            }
            System.err.println("[demo game] loading the world failed");
            new IllegalStateException("demo crash: the account asked for it").printStackTrace();
            System.exit(1);
        }
    }

    /** What a mod that breaks in the middle of a session leaves: a crash report and the JVM's error file. */
    static void breakDown(Path game, String[] args) throws Exception {
        System.out.println("[Render thread/INFO] [demo game]: playing on " + game.toAbsolutePath());
        System.err.println("[Render thread/ERROR] [demo game]: Exception in thread \"Render thread\" java.lang.IllegalStateException: create: contraption renderer lost its buffer");
        Path report = game.resolve("crash-reports").resolve("crash-2027-01-05_00.30.00-client.txt");
        Files.createDirectories(report.getParent());
        Files.writeString(report, String.join("\n",
                "---- Minecraft Crash Report ----",
                "// Who set us up the TNT?",
                "",
                "Time: 2027-01-05 00:30:00",
                "Description: Rendering overlay",
                "",
                "java.lang.IllegalStateException: create: contraption renderer lost its buffer",
                "\tat com.simibubi.create.foundation.render.SuperRenderTypeBuffer.getBuffer(SuperRenderTypeBuffer.java:55)",
                "",
                "-- Mod loading issue for: create --",
                "Details:",
                "\tMod file: " + game.resolve("mods").resolve("create-1.21.1-6.0.4.jar").toAbsolutePath(),
                "\tFailure message: Create (create) has failed to load correctly",
                "",
                "-- System Details --",
                "\tMinecraft Version: 1.21.1",
                "\tJava Version: " + System.getProperty("java.version"),
                "") + "\n");
        System.out.println("#@!@# Game crashed! Crash report saved to: #@!@# " + report.toAbsolutePath());
        Path hsErr = game.resolve("hs_err_pid" + ProcessHandle.current().pid() + ".log");
        Files.writeString(hsErr, String.join("\n",
                "#",
                "# A fatal error has been detected by the Java Runtime Environment:",
                "#",
                "#  SIGSEGV (0xb) at pc=0x00007f3a5c3a10, pid=" + ProcessHandle.current().pid() + ", tid=4711",
                "#",
                "# JRE version: OpenJDK Runtime Environment (" + System.getProperty("java.version") + ")",
                "# Problematic frame:",
                "# C  [liblwjgl.so+0x1f00]",
                "#",
                "",
                "---------------  S U M M A R Y ------------",
                "",
                "Command Line: " + String.join(" ", args),
                "",
                "java_command: ferrowyn.demo.game.DemoGame " + String.join(" ", args),
                "") + "\n");
    }

    /** Leaves the fixture where the real game, its loader or the JVM would have left it. */
    static void leave(Path fixture, Path game) throws Exception {
        String name = fixture.getFileName().toString();
        String text = Files.readString(fixture);
        if (name.startsWith("crash-")) {
            Path report = game.resolve("crash-reports").resolve("crash-2026-12-31_12.00.00-client.txt");
            Files.createDirectories(report.getParent());
            Files.writeString(report, text);
            System.out.println("#@!@# Game crashed! Crash report saved to: #@!@# " + report.toAbsolutePath());
        } else if (name.startsWith("hs_err-")) {
            Path report = game.resolve("hs_err_pid" + ProcessHandle.current().pid() + ".log");
            Files.writeString(report, text);
            System.err.println("# An error report file with more information is saved as:");
            System.err.println("# " + report.toAbsolutePath());
        } else if (name.startsWith("latest-")) {
            Files.createDirectories(game.resolve("logs"));
            Files.writeString(game.resolve("logs").resolve("latest.log"), text);
        } else {
            System.out.print(text);
            System.out.flush();
        }
    }

    static String esc(String s) {
        return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;");
    }

    static String[] maskToken(String[] args) {
        String[] out = Arrays.copyOf(args, args.length);
        for (int i = 0; i + 1 < out.length; i++) {
            if (out[i].equals("--accessToken")) out[i + 1] = "********";
        }
        return out;
    }
}
