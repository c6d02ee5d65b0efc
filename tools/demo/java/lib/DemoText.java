package ferrowyn.demo.lib;

/** A library of the demo game: the texts it shows, so that the class path is really used. */
public final class DemoText {
    private DemoText() {}

    public static String greeting(String player) {
        return "Welcome to the Ferrowyn demo world, " + player + "!";
    }
}
