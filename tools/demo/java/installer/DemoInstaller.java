package ferrowyn.demo.installer;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.Properties;

/**
 * Stands in for the loader's installer: "--installClient DIR" puts the loader's version
 * description and its library into the game folder DIR, as the real installer does, and exits
 * with status 0 only when that worked.
 */
public final class DemoInstaller {
    private DemoInstaller() {}

    public static void main(String[] args) {
        try {
            System.exit(run(args));
        } catch (Exception e) {
            System.err.println("[demo installer] failed: " + e);
            System.exit(1);
        }
    }

    static int run(String[] args) throws IOException {
        if (args.length != 2 || !args[0].equals("--installClient")) {
            System.err.println("usage: java -jar installer.jar --installClient GAME_FOLDER");
            return 2;
        }
        Properties p = new Properties();
        try (InputStream in = resource("install.properties")) {
            p.load(in);
        }
        Path game = Path.of(args[1]).toAbsolutePath();
        String mc = p.getProperty("minecraft");
        String name = p.getProperty("versionName");
        System.out.println("[demo installer] installing " + name + " for Minecraft " + mc + " into " + game);

        if (!Files.isRegularFile(game.resolve("launcher_profiles.json"))) {
            System.err.println("[demo installer] there is no launcher_profiles.json in " + game + ": run the launcher first");
            return 1;
        }
        Path client = game.resolve("versions").resolve(mc).resolve(mc + ".jar");
        if (!Files.isRegularFile(client)) {
            System.err.println("[demo installer] the game's client jar is missing: " + client);
            return 1;
        }
        System.out.println("[demo installer] found the client jar " + client);

        Path library = game.resolve("libraries").resolve(p.getProperty("libraryPath"));
        copy("loader.jar", library);
        System.out.println("[demo installer] wrote the library " + library);

        Path description = game.resolve("versions").resolve(name).resolve(name + ".json");
        copy("version.json", description);
        System.out.println("[demo installer] wrote the version description " + description);
        System.out.println("[demo installer] done");
        return 0;
    }

    static InputStream resource(String name) throws IOException {
        InputStream in = DemoInstaller.class.getResourceAsStream("/" + name);
        if (in == null) throw new IOException("the installer lacks " + name);
        return in;
    }

    // Written beside the target and moved into place, so a target is never half written.
    static void copy(String name, Path target) throws IOException {
        Files.createDirectories(target.getParent());
        Path part = target.resolveSibling(target.getFileName() + ".part");
        try (InputStream in = resource(name)) {
            Files.copy(in, part, StandardCopyOption.REPLACE_EXISTING);
        }
        Files.move(part, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
    }
}
