package ferrowyn.demo.loader;

import java.lang.reflect.Method;

/** The demo loader: what the loader's version description names as its main class. */
public final class DemoLoader {
    private DemoLoader() {}

    public static void main(String[] args) throws Throwable {
        String version = "?";
        for (int i = 0; i + 1 < args.length; i++) {
            if (args[i].equals("--fml.neoForgeVersion")) version = args[i + 1];
        }
        System.out.println("[demo loader] NeoForge stand-in " + version + " starting the game");
        System.setProperty("ferrowyn.demo.loader", "demo NeoForge " + version);
        Class<?> game = Class.forName("ferrowyn.demo.game.DemoGame");
        Method main = game.getMethod("main", String[].class);
        try {
            main.invoke(null, (Object) args);
        } catch (java.lang.reflect.InvocationTargetException e) {
            throw e.getCause();
        }
    }
}
